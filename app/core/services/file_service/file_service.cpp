/*
 * Each public call here forwards to the engine that does the work and adds what they share: log
 * the failure with its reason, rethrow it, and emit changed() once a receive step has returned.
 * sendFile picks chunks or a browser download by asking the isWebDevice hook. A receive runs
 * through startReceivingFile, receiveFileChunk per chunk and completeTransfer, tied together by
 * the transfer id. The registry transfers_ is shared by the send loop and the receive storage, and
 * its own changed() signal is passed on as well.
 */
#include "app/core/services/file_service/file_service.h"

#include "app/core/services/crypto_service.h"
#include "app/core/services/download_token_manager.h"
#include "app/core/services/file_service/server_transfer_link.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/stats_service.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/web_server_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/path_manager.h"

#include <QFileInfo>

#include <stdexcept>

namespace tavlimo {

// Members are built in the order the header declares them, not in the order written here.
// transfers_ must stay declared before sending_ and receiving_, since both are built from it.
FileService::FileService(Collaborators c, QObject* parent)
    : QObject(parent), crypto_(c.crypto), hooks_(c), transfers_(c.messageStore, c.clock),
      sending_({transfers_, c.link, c.crypto, c.paths, c.clock}),
      browserDownloads_({c.link, c.messageStore, c.paths, c.downloadTokens, c.devices, c.clock}),
      receiving_({transfers_, c.link, c.paths, c.clock})
{
    connect(&receiving_, &FileReceiveStorage::changed, this, &FileService::changed);
    connect(&transfers_, &FileTransferManager::changed, this, &FileService::changed);
    // A constructor cannot co_await, so the task is handed to startDetached, together with the
    // logger and the text that goes before the reason of a failure.
    startDetached(receiving_.initialize(), logger_, QStringLiteral("文件传输初始化失败: "));
}

FileService::~FileService() = default;

FileService& FileService::instance()
{
    // Static because the service keeps a reference to it through hooks_, so it has to outlive this
    // call.
    static ServerTransferLink link(WebServerService::instance());
    // Built on the first call and not deleted here, so its destructor does not run when the
    // process ends.
    static FileService* service = new FileService(Collaborators{
        link, CryptoService::instance(), PathManager::instance(), MessageStoreService::instance(),
        DownloadTokenManager::instance(), DeviceManagerService::instance(), Clock::system(),
        [](const QString& deviceId) { return DiscoveryService::instance().isWebDevice(deviceId); },
        [](qint64 size, std::optional<QString> extension) {
            StatsService::instance().trackSendFile(size, std::move(extension));
        }});
    return *service;
}

QCoro::Task<> FileService::sendFile(QString path, QString deviceId)
{
    try {
        // Size and suffix are read before the first suspension, so the numbers reported later do
        // not depend on the file still being there. The suffix is what follows the last dot, in
        // lower case: "Photo.JPG" gives "jpg", "a.tar.gz" gives "gz".
        const QFileInfo info(path);
        const qint64 size = info.size();
        const QString suffix = info.suffix().toLower();
        // Without the hook, each device is served in chunks.
        if (hooks_.isWebDevice && hooks_.isWebDevice(deviceId)) {
            co_await browserDownloads_.sendFile(path, deviceId);
        } else {
            co_await sending_.sendFile(path, deviceId);
        }
        // Reached only when the send did not throw, so failed sends are not counted. A name
        // without a suffix is reported as nullopt, not as an empty string.
        if (hooks_.trackSendFile)
            hooks_.trackSendFile(size, suffix.isEmpty() ? std::nullopt : std::optional<QString>(suffix));
    } catch (...) {
        logger_.severe(QStringLiteral("发送文件失败: ") + describeException(std::current_exception()));
        throw;
    }
}

QCoro::Task<> FileService::startReceivingFile(QString fileName, qint64 fileSize, Json chunkSize,
                                              std::optional<QString> fileHash, qint64 totalChunks, QString transferId,
                                              QString senderDeviceId, QString senderConnectionId)
{
    try {
        // Checked before get<qint64>(), so that a peer's string or fraction is refused instead of
        // being converted.
        if (!chunkSize.is_number_integer())
            throw std::invalid_argument("chunkSize must be an integer");
        co_await receiving_.startReceivingFile(std::move(fileName), fileSize, chunkSize.get<qint64>(),
                                               std::move(fileHash), totalChunks, std::move(transferId),
                                               std::move(senderDeviceId), std::move(senderConnectionId));
        emit changed();
    } catch (...) {
        logger_.severe(QStringLiteral("准备接收文件失败: ") + describeException(std::current_exception()));
        throw;
    }
}

QCoro::Task<> FileService::receiveFileChunk(FileChunk chunk)
{
    const QString transferId = chunk.transferId;
    // The bytes are moved into the maker, and each call returns a copy of them, so it still has
    // them if it is called again.
    ChunkMaker given = [bytes = std::move(chunk.data)]() -> MadeChunk { return bytes; };
    co_await receiveFileChunk(transferId, chunk.chunkIndex, std::move(given));
}

QCoro::Task<std::optional<ChunkRefusal>> FileService::receiveFileChunk(QString transferId, qint64 index,
                                                                       ChunkMaker make)
{
    try {
        const std::optional<ChunkRefusal> refusal
            = co_await receiving_.receiveFileChunk(std::move(transferId), index, std::move(make));
        // Emitted for a refused chunk too; only an exception skips it.
        emit changed();
        co_return refusal;
    } catch (...) {
        logger_.severe(QStringLiteral("接收文件块失败: ") + describeException(std::current_exception()));
        throw;
    }
}

QCoro::Task<QString> FileService::completeTransfer(QString transferId)
{
    try {
        const QString path = co_await receiving_.completeTransfer(std::move(transferId));
        emit changed();
        co_return path;
    } catch (...) {
        logger_.severe(QStringLiteral("完成文件传输失败: ") + describeException(std::current_exception()));
        throw;
    }
}

} // namespace tavlimo
