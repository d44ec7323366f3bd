#pragma once

#include "app/core/utils/logger.h"

#include <QSet>
#include <QString>

#include <QCoroTask>

namespace tavlimo {

class MessageStoreService;

// The copies of files being sent into their transfers' send folders, which both sending roads
// (chunked to a device, offered to a browser) make before anything leaves: which transfers are
// still being copied, which of those the user asked to stop, and the copy itself with its
// progress in the transfer's chat message.
class SendFolderCopies {
public:
    static constexpr qint64 kBlockSize = 1024 * 1024;

    // Logs through a logger of the owner's name.
    SendFolderCopies(MessageStoreService& messageStore, QString loggerName)
        : messageStore_(messageStore), logger_(std::move(loggerName))
    {
    }

    void begin(const QString& transferId) { preparing_.insert(transferId); }
    // The copy of this transfer has ended, however it ended.
    void end(const QString& transferId);
    bool isPreparing(const QString& transferId) const { return preparing_.contains(transferId); }
    bool isCancelled(const QString& transferId) const { return cancelled_.contains(transferId); }
    // Asks a running copy to stop at its next read; false (and nothing changes) when the transfer
    // is not being copied.
    bool cancelPreparing(const QString& transferId);

    // Copies the first `total` bytes of `source` to `target` (replaced) in reads of at most 1 MiB,
    // yielding to the event loop after each, so that a cancellation and the screens run between
    // them; the chat message's prepare progress follows at each new whole percent. Gives false,
    // with the target deleted, when the transfer was cancelled; raises std::runtime_error, with
    // the target deleted, when reading or writing fails.
    QCoro::Task<bool> copy(QString source, QString target, QString transferId, qint64 total);

private:
    void updatePrepareProgress(const QString& transferId, double progress);

    MessageStoreService& messageStore_;
    Logger logger_;
    QSet<QString> preparing_;
    QSet<QString> cancelled_;
};

} // namespace tavlimo
