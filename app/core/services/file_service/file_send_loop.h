#pragma once

#include "app/core/models/inbound_message.h"
#include "app/core/services/file_service/file_transfer_job.h"
#include "app/core/services/file_service/send_folder_copies.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace tavlimo {

class ChunkPreparer;
class CryptoService;
class FileTransferManager;
class PathManager;
class TransferLink;

// Sends one file to another application device: copies it into the transfer's send folder,
// announces it with "file_info", waits for the acknowledgement, then sends 5 MiB chunks
// encrypted for every key the device presented, under a window of unconfirmed chunks that are
// resent after a lost acknowledgement or a failed send, and ends with "transfer_complete". Also
// takes the receiver's per-chunk and final verdicts.
class FileSendLoop : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        FileTransferManager& transfers;
        TransferLink& link;
        const CryptoService& crypto;
        PathManager& paths;
        Clock& clock;
    };

    static constexpr Clock::Duration kFileInfoAckTimeout{10000};
    static constexpr Clock::Duration kConfirmationCheckInterval{5000};

    explicit FileSendLoop(Collaborators collaborators, QObject* parent = nullptr);

    // Completes when the send has ended (or its copy was cancelled); raises on failure, after
    // winding up whatever the send had registered: the job, the message (failed) and the
    // preparing mark.
    QCoro::Task<> sendFile(QString path, QString deviceId);
    // Stops a send whose file is still being copied; no effect afterwards.
    void cancelPreparing(const QString& transferId);
    bool isPreparing(const QString& transferId) const { return copies_.isPreparing(transferId); }

    void handleChunkConfirmation(const QString& transferId, qint64 chunkIndex, bool checksumMatched);
    void handleTransferConfirmed(const QString& transferId, bool success, const QString& errorMessage);

private:
    struct AckWait;

    // Settles the wait of the transfer an inbound "file_info_ack" names, when it comes from the
    // device the file was announced to.
    void onInboundMessage(const InboundMessage& inbound);
    QCoro::Task<> sendFileInfo(std::shared_ptr<FileTransferJob> job, QString deviceId);
    QCoro::Task<> runLoop(std::shared_ptr<FileTransferJob> job, QString deviceId, ChunkPreparer& preparer);
    QCoro::Task<> sendChunk(ChunkPreparer& preparer, std::shared_ptr<FileTransferJob> job, qint64 index,
                            QString deviceId);
    // Has the first chunks still to be sent made ready on workers, as many as the window holds.
    void prepareAhead(ChunkPreparer& preparer, FileTransferJob& job, const QString& deviceId);
    void checkChunkConfirmations(FileTransferJob& job);
    // A chunk that cannot get through any more fails the whole transfer: message failed and the
    // job cancelled on the next turn of the event loop.
    void failTransfer(FileTransferJob& job);
    void sendTransferComplete(const QString& transferId, const QString& deviceId);
    void windUp(const QString& transferId);
    Clock::Duration passPause() const;
    Clock::Duration retryDelay(int retryCount) const;

    FileTransferManager& transfers_;
    TransferLink& link_;
    const CryptoService& crypto_;
    PathManager& paths_;
    Clock& clock_;
    SendFolderCopies copies_;
    QHash<QString, AckWait*> acknowledgementWaits_;
    Logger logger_{QStringLiteral("FileTransferManager")};
};

} // namespace tavlimo
