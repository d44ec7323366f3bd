/*
 * Keeps the registry of running transfers, along with the metadata and send times stored under the
 * same transfer ids. A job enters through registerJob() and leaves through cleanupTransfer(),
 * which closes its file, drops everything kept under its id and then tells listeners. Cancelling
 * marks both the chat message and the job before taking that same way out. Progress updates take
 * speed and remaining time from the job and write them into the message store.
 */
#include "app/core/services/file_service/file_transfer_manager.h"

#include "app/core/services/message_store_service.h"
#include "app/core/utils/async.h"

#include <algorithm>

namespace tavlimo {

namespace {

bool isFileKind(MessageType type)
{
    return type == MessageType::file || type == MessageType::image || type == MessageType::video
        || type == MessageType::folder;
}

} // namespace

FileTransferManager::FileTransferManager(MessageStoreService& messageStore, Clock& clock, QObject* parent)
    : QObject(parent), messageStore_(messageStore), clock_(clock)
{
}

// A job registered under a known id takes over that entry's position. The job it replaces is not
// closed here; its file closes when the last shared_ptr to it is released.
void FileTransferManager::registerJob(std::shared_ptr<FileTransferJob> job)
{
    const QString id = job->transferId();
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& entry) { return entry.first == id; });
    if (it != jobs_.end())
        it->second = std::move(job);
    else
        jobs_.emplace_back(id, std::move(job));
}

// The returned shared_ptr keeps the job alive for its caller even if cleanupTransfer() drops it
// from the registry meanwhile, so such a caller may find it closed.
std::shared_ptr<FileTransferJob> FileTransferManager::getJobByKey(const QString& transferId) const
{
    for (const auto& [id, job] : jobs_) {
        if (id == transferId)
            return job;
    }
    return nullptr;
}

QStringList FileTransferManager::getActiveTransfers() const
{
    QStringList ids;
    for (const auto& entry : jobs_)
        ids.append(entry.first);
    return ids;
}

double FileTransferManager::getTransferProgress(const QString& transferId) const
{
    const auto job = getJobByKey(transferId);
    // An unknown id reads the same as a transfer that has not moved yet.
    if (!job)
        return 0.0;
    return job->isSend() ? job->sendProgress() : job->receiveProgress();
}

void FileTransferManager::setBackgroundMode(bool background)
{
    if (background == backgroundMode_)
        return;
    backgroundMode_ = background;
    logger_.info(QStringLiteral("传输模式切换为: ") + (background ? QStringLiteral("后台") : QStringLiteral("前台")));
    // Changes the shared config in place: going to the background takes the chunk window from 3 to
    // 2 and the acknowledgement timeout from 15 to 30 seconds.
    config_.applyBackgroundMode(background);
}

void FileTransferManager::updateMessageProgress(const QString& transferId, double progressValue)
{
    try {
        const auto message = messageStore_.getMessageByTransferId(transferId);
        const auto job = getJobByKey(transferId);
        // Without a message that carries a file there is nothing to update, and progress() is not
        // emitted. A missing job does not stop the update; speed and remaining time are then
        // stored as 0.
        if (!message || !isFileKind(message->type()) || !message->file())
            return;
        double speed = 0;
        double remaining = 0;
        if (job) {
            // Must come before the two reads below, which both rest on the average it refreshes.
            job->updateSpeed();
            speed = job->averageSpeed();
            remaining = job->remainingTime();
        }
        MessageFileModel::Changes changes;
        changes.transferProgress = progressValue;
        changes.transferSpeed = speed;
        changes.remainingTime = remaining;
        // Each update sets this status again, so a call made after a final status was stored would
        // overwrite it.
        changes.status = FileMessageStatus::transferring;
        MessageModel::Changes update;
        update.file = message->file()->copyWith(changes);
        messageStore_.updateMessage(message->copyWith(update));
        emit progress(transferId, progressValue);
    } catch (...) {
        // Swallowed on purpose of the flow: a message that cannot be updated does not interrupt
        // the transfer that reported its progress.
        logger_.warning(QStringLiteral("更新消息进度失败: ") + describeException(std::current_exception()));
    }
}

void FileTransferManager::saveChunkMeta(const QString& transferId, qint64 chunkIndex, const Json& meta)
{
    // Works on a copy, so the caller's object does not gain the timestamp. Saving the same chunk
    // again replaces the whole record, including any retryCount that the new one lacks.
    Json stored = meta;
    stored["receivedAt"] = clock_.nowMs();
    chunkMetadata_[transferId][chunkIndex] = std::move(stored);
}

std::optional<Json> FileTransferManager::getChunkMetadata(const QString& transferId, qint64 chunkIndex) const
{
    // Looked up with constFind rather than [], so that asking about an unknown transfer adds no
    // entry.
    const auto transfer = chunkMetadata_.constFind(transferId);
    if (transfer == chunkMetadata_.constEnd())
        return std::nullopt;
    const auto chunk = transfer->find(chunkIndex);
    if (chunk == transfer->end())
        return std::nullopt;
    return chunk->second;
}

int FileTransferManager::chunkRetryCount(const QString& transferId, qint64 chunkIndex) const
{
    const auto meta = getChunkMetadata(transferId, chunkIndex);
    if (!meta)
        return 0;
    // A record without a usable retryCount counts as never retried.
    return int(json::integerField(*meta, "retryCount").value_or(0));
}

// The pointer leads into the stored entry, so changes through it take effect directly. It must not
// be kept once the entry may be removed or the container changed, for instance across a
// suspension.
Json* FileTransferManager::transferMetadata(const QString& transferId)
{
    const auto it = transferMetadata_.find(transferId);
    return it == transferMetadata_.end() ? nullptr : &*it;
}

void FileTransferManager::setTransferMetadata(const QString& transferId, Json metadata)
{
    transferMetadata_.insert(transferId, std::move(metadata));
}

QHash<qint64, qint64>* FileTransferManager::chunkSentTimes(const QString& transferId)
{
    const auto it = chunkSentTimes_.find(transferId);
    return it == chunkSentTimes_.end() ? nullptr : &*it;
}

// Creates an empty table when there is none, where chunkSentTimes() returns null. The reference is
// good only while the entry stays in place.
QHash<qint64, qint64>& FileTransferManager::ensureChunkSentTimes(const QString& transferId)
{
    return chunkSentTimes_[transferId];
}

void FileTransferManager::forgetTransferState(const QString& transferId)
{
    transferMetadata_.remove(transferId);
    chunkMetadata_.remove(transferId);
    chunkSentTimes_.remove(transferId);
}

void FileTransferManager::cleanupTransfer(const QString& transferId)
{
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& entry) { return entry.first == transferId; });
    std::shared_ptr<FileTransferJob> job;
    if (it != jobs_.end()) {
        // Moved out before the entry is erased, because the job is still needed for closing and,
        // at the end, for its direction.
        job = std::move(it->second);
        jobs_.erase(it);
        try {
            job->close();
        } catch (...) {
            // A failed close is only logged, so the rest of the cleanup still runs.
            logger_.warning(QStringLiteral("关闭文件失败: ") + describeException(std::current_exception()));
        }
    }
    // Done even when no job was found, so that metadata left under the id goes as well.
    forgetTransferState(transferId);
    logger_.info(QStringLiteral("已清理传输: ") + transferId);
    // Both signals come after the removal, so a slot that asks for this id finds nothing. The
    // second is sent only if a job was really removed, with true for a receive and false for a
    // send.
    emit changed();
    if (job)
        emit jobUnregistered(transferId, !job->isSend());
}

void FileTransferManager::cancelTransfer(const QString& transferId)
{
    try {
        const auto job = getJobByKey(transferId);
        // Makes a repeated cancel harmless: after the first one the id is no longer registered.
        if (!job)
            return;
        job->setStatus(FileMessageStatus::cancelled);
        if (const auto message = messageStore_.getMessageByTransferId(transferId))
            messageStore_.updateMessage(message->copyWithStatus(FileMessageStatus::cancelled));
        // Comes before the cleanup, so that code still holding the job sees it cancelled with its
        // queues emptied by the time its file is closed.
        job->cancel();
        cleanupTransfer(transferId);
        logger_.info(QStringLiteral("传输已取消: ") + transferId);
    } catch (...) {
        logger_.warning(QStringLiteral("取消传输失败: ") + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
