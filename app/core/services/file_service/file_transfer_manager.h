#pragma once

#include "app/core/services/file_service/file_transfer_config.h"
#include "app/core/services/file_service/file_transfer_job.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavlimo {

class MessageStoreService;

// The registry of running transfers in both directions and what both directions share: job
// lookup, progress into the chat message, the per-chunk metadata, background mode, cancellation
// and the clean-up of a finished transfer. A job lives from its registration until cleanup.
class FileTransferManager : public QObject {
    Q_OBJECT
public:
    FileTransferManager(MessageStoreService& messageStore, Clock& clock, QObject* parent = nullptr);

    void registerJob(std::shared_ptr<FileTransferJob> job);
    std::shared_ptr<FileTransferJob> getJobByKey(const QString& transferId) const;
    // Registration order.
    QStringList getActiveTransfers() const;
    // 0 without a job; else the share confirmed (send) or written (receive).
    double getTransferProgress(const QString& transferId) const;

    const FileTransferConfig& config() const { return config_; }
    bool isBackgroundMode() const { return backgroundMode_; }
    void setBackgroundMode(bool background);

    // Moves the chat message's progress, speed and remaining time. Full progress still reads
    // "transferring": only the receiver's verdict finishes a transfer. Never raises.
    void updateMessageProgress(const QString& transferId, double progress);

    // Replaces the chunk's metadata with `meta` plus "receivedAt".
    void saveChunkMeta(const QString& transferId, qint64 chunkIndex, const Json& meta);
    std::optional<Json> getChunkMetadata(const QString& transferId, qint64 chunkIndex) const;
    // The chunk's "retryCount", 0 when there is none.
    int chunkRetryCount(const QString& transferId, qint64 chunkIndex) const;

    // The send metadata of a send or the receive metadata of a receive.
    Json* transferMetadata(const QString& transferId);
    void setTransferMetadata(const QString& transferId, Json metadata);

    // Epoch milliseconds of each chunk's latest send, per transfer.
    QHash<qint64, qint64>* chunkSentTimes(const QString& transferId);
    QHash<qint64, qint64>& ensureChunkSentTimes(const QString& transferId);

    // Drops the metadata, chunk metadata and send times of a transfer.
    void forgetTransferState(const QString& transferId);

    // Unregisters the job, closes its file and forgets its state.
    void cleanupTransfer(const QString& transferId);
    // Cancels a registered transfer in either direction: job and chat message cancelled, then
    // cleaned up. Never raises; does nothing without a job.
    void cancelTransfer(const QString& transferId);

    MessageStoreService& messageStore() { return messageStore_; }
    Clock& clock() { return clock_; }
    const Logger& logger() const { return logger_; }

signals:
    void changed();
    void progress(const QString& transferId, double progress);
    // After a job left the registry; `receive` tells a receive job from a send job.
    void jobUnregistered(const QString& transferId, bool receive);

private:
    MessageStoreService& messageStore_;
    Clock& clock_;
    FileTransferConfig config_;
    bool backgroundMode_ = false;
    std::vector<std::pair<QString, std::shared_ptr<FileTransferJob>>> jobs_;
    QHash<QString, Json> transferMetadata_;
    QHash<QString, std::map<qint64, Json>> chunkMetadata_;
    QHash<QString, QHash<qint64, qint64>> chunkSentTimes_;
    Logger logger_{QStringLiteral("FileTransferManager")};
};

} // namespace tavlimo
