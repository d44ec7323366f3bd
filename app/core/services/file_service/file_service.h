#pragma once

#include "app/core/services/file_service/file_chunk.h"
#include "app/core/services/file_service/file_receive_storage.h"
#include "app/core/services/file_service/file_send_loop.h"
#include "app/core/services/file_service/file_transfer_manager.h"
#include "app/core/services/file_service/web_transfer_manager.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace tavlimo {

class CryptoService;
class DeviceManagerService;
class DownloadTokenManager;
class MessageStoreService;
class PathManager;
class TransferLink;

// The file-transfer engine as the screens and the LAN server's file coordinator reach it:
// sending a file to a device (in chunks, or as a download offer to a browser), and the three
// steps of a receive (start, chunk, completion). It owns the registry of transfers, the send
// loop, the browser downloads and the receive storage.
class FileService : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        TransferLink& link;
        const CryptoService& crypto;
        PathManager& paths;
        MessageStoreService& messageStore;
        // Browsers download what is sent to them: their tokens, and their addresses to bind them to.
        DownloadTokenManager& downloadTokens;
        const DeviceManagerService& devices;
        Clock& clock;
        // Browser clients take files by download instead of chunks.
        std::function<bool(const QString& deviceId)> isWebDevice = {};
        // Telemetry: size and extension (without its dot) of each file sent.
        std::function<void(qint64 size, std::optional<QString> extension)> trackSendFile = {};
    };

    explicit FileService(Collaborators collaborators, QObject* parent = nullptr);
    ~FileService() override;

    // The application's engine over the process-wide LAN server, keys, folders and message store.
    static FileService& instance();

    FileTransferManager& transfers() { return transfers_; }
    FileSendLoop& sending() { return sending_; }
    WebTransferManager& browserDownloads() { return browserDownloads_; }
    FileReceiveStorage& receiving() { return receiving_; }
    const CryptoService& crypto() const { return crypto_; }

    QCoro::Task<> sendFile(QString path, QString deviceId);
    // `chunkSize` arrives untyped from the peer's message and must be an integer.
    QCoro::Task<> startReceivingFile(QString fileName, qint64 fileSize, Json chunkSize, std::optional<QString> fileHash,
                                     qint64 totalChunks, QString transferId, QString senderDeviceId,
                                     QString senderConnectionId = {});
    QCoro::Task<> receiveFileChunk(FileChunk chunk);
    // A chunk whose bytes are made (opened, checked) where they are written: FileReceiveStorage.
    QCoro::Task<std::optional<ChunkRefusal>> receiveFileChunk(QString transferId, qint64 index, ChunkMaker make);
    QCoro::Task<QString> completeTransfer(QString transferId);

signals:
    void changed();

private:
    const CryptoService& crypto_;
    Collaborators hooks_;
    FileTransferManager transfers_;
    FileSendLoop sending_;
    WebTransferManager browserDownloads_;
    FileReceiveStorage receiving_;
    Logger logger_{QStringLiteral("FileService")};
};

} // namespace tavlimo
