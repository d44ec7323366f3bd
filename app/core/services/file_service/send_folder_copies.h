#pragma once

#include "app/core/utils/logger.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <atomic>
#include <memory>

namespace tavlimo {

class MessageStoreService;

// The copies of files being sent into their transfers' send folders, which both sending roads
// (chunked to a device, offered to a browser) make before anything leaves: which transfers are
// still being copied, which of those the user asked to stop, and the copy itself with its
// progress in the transfer's chat message.
class SendFolderCopies {
public:
    // Logs through a logger of the owner's name.
    SendFolderCopies(MessageStoreService& messageStore, QString loggerName)
        : messageStore_(messageStore), logger_(std::move(loggerName))
    {
    }

    void begin(const QString& transferId);
    // The copy of this transfer has ended, however it ended.
    void end(const QString& transferId);
    bool isPreparing(const QString& transferId) const { return preparing_.contains(transferId); }
    bool isCancelled(const QString& transferId) const { return cancelled_.contains(transferId); }
    // Asks a running copy to stop at its next read; false (and nothing changes) when the transfer
    // is not being copied.
    bool cancelPreparing(const QString& transferId);

    // Copies the first `total` bytes of `source` to `target` (replaced) at the disk's speed, in
    // blocks of at most 1 MiB; a file larger than one block is copied on a worker, so that the
    // screens, the other transfers and a cancellation run meanwhile. The chat message's prepare
    // progress follows at each new whole percent. Gives false, with the target deleted, when the
    // transfer was cancelled (the copy stops before its next block); raises std::runtime_error,
    // with the target deleted, when reading or writing fails.
    QCoro::Task<bool> copy(QString source, QString target, QString transferId, qint64 total);

private:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;

    void reportProgress(const QString& transferId, int percent, qint64 copied, qint64 total);
    void updatePrepareProgress(const QString& transferId, double progress);

    MessageStoreService& messageStore_;
    Logger logger_;
    QSet<QString> preparing_;
    QSet<QString> cancelled_;
    // What a copy on a worker looks at between two blocks.
    QHash<QString, StopFlag> stopFlags_;
};

} // namespace tavlimo
