/*
 * Sends a file through a chain of coroutines: sendFile copies it, registers a job and announces
 * it, then runLoop drives the chunks until the job has ended or all are confirmed. A chunk index
 * moves from the job's pending set to its in-flight set when sendChunk succeeds, and on to the
 * confirmed set when the receiver reports a match; a timeout or a mismatch puts it back in
 * pending. The loop and the inbound handlers meet only in the job's sets and status, which the
 * loop reads again on each pass.
 */
#include "app/core/services/file_service/file_send_loop.h"

#include "app/core/models/message_model.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/file_service/chunk_preparer.h"
#include "app/core/services/file_service/file_transfer_job_factory.h"
#include "app/core/services/file_service/file_transfer_manager.h"
#include "app/core/services/file_service/file_transfer_messages.h"
#include "app/core/services/file_service/transfer_link.h"
#include "app/core/services/message_store_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/path_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <QCoroTimer>

#include <algorithm>
#include <array>
#include <coroutine>
#include <stdexcept>

namespace tavlimo {

// The wait for the receiver's "file_info_ack": settled once, by the acknowledgement or by the
// time-out, whichever comes first.
struct FileSendLoop::AckWait {
    // The device the file was announced to; onInboundMessage drops an acknowledgement from anyone
    // else.
    QString receiverId;
    bool settled = false;
    bool timedOut = false;
    // Stays empty when the time-out settled the wait, so timedOut has to be looked at first.
    Json acknowledgement;
    // Null until the coroutine suspends. An acknowledgement that arrives before that only sets the
    // flags, and await_ready then skips the suspension.
    std::coroutine_handle<> waiter;

    void settle(bool byTimeout, Json ack = {})
    {
        if (settled)
            return;
        // The results are stored before the resume because the coroutine reads them as soon as it
        // runs.
        settled = true;
        timedOut = byTimeout;
        acknowledgement = std::move(ack);
        // The wait lives in the frame of the coroutine being resumed and may be gone when resume()
        // returns, so the handle is taken out first and no member is touched afterwards.
        if (const auto handle = std::exchange(waiter, {}))
            handle.resume();
    }

    // The awaiter refers to the wait instead of being it: the coroutine machinery may copy what
    // it awaits.
    struct Awaiter {
        AckWait& wait;

        bool await_ready() const noexcept { return wait.settled; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { wait.waiter = handle; }
        void await_resume() const noexcept {}
    };
};

namespace {

QString lastPathComponent(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Formats indexes for the log: 3 and 7 give "[3, 7]".
QString indexList(const QList<qint64>& indexes)
{
    QStringList parts;
    for (qint64 index : indexes)
        parts.append(QString::number(index));
    return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// True for the states in which a job sends nothing more: the loop stops, no chunk is prepared or
// timed out, and late chunk confirmations no longer change the sets.
bool hasEnded(FileMessageStatus status)
{
    return status == FileMessageStatus::cancelled || status == FileMessageStatus::completed
        || status == FileMessageStatus::failed;
}

} // namespace

FileSendLoop::FileSendLoop(Collaborators c, QObject* parent)
    : QObject(parent), transfers_(c.transfers), link_(c.link), crypto_(c.crypto), paths_(c.paths), clock_(c.clock),
      copies_(c.transfers.messageStore(), QStringLiteral("FileTransferManager"))
{
    connect(&link_, &TransferLink::inboundMessage, this, &FileSendLoop::onInboundMessage);
}

void FileSendLoop::onInboundMessage(const InboundMessage& inbound)
{
    const Json& message = inbound.fields();
    // Tests for waiting sends first, so ordinary traffic costs no field lookup while no send is
    // being announced.
    if (acknowledgementWaits_.isEmpty() || json::stringField(message, "type") != QStringLiteral("file_info_ack"))
        return;
    const QString transferId = json::stringField(message, "transferId").value_or(QString());
    AckWait* wait = acknowledgementWaits_.value(transferId);
    if (!wait)
        return;
    // A message without this field yields an empty id, which does not match a receiver that has
    // one. The wait stays open then, and the real receiver can still answer before the time-out.
    const QString from = json::stringField(message, "_authorizedSenderId").value_or(QString());
    if (from != wait->receiverId) {
        logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 丢弃来自 %1 的 file_info_ack —— transferId=%2 的接收方是 %3")
                            .arg(from, transferId, wait->receiverId));
        return;
    }
    wait->settle(false, message);
}

Clock::Duration FileSendLoop::passPause() const
{
    return Clock::Duration(transfers_.isBackgroundMode() ? 200 : 20);
}

// Doubles the delay with each retry up to 20 s. In the foreground retry 1 waits 1000 << 1 = 2000
// ms, retry 4 waits 16000 ms, and retry 5 would be 32000 ms and is cut to 20000. Limiting the
// shift to 16 keeps the product far from overflow before the cap applies.
Clock::Duration FileSendLoop::retryDelay(int retryCount) const
{
    const qint64 base = transfers_.isBackgroundMode() ? 2000 : 1000;
    return Clock::Duration(std::min<qint64>(base << std::min(retryCount, 16), 20000));
}

// The strings are taken by value because the coroutine uses them after suspensions, when the
// caller's own may be gone. A missing source raises before the try block: nothing is registered
// yet, so there is nothing to wind up.
QCoro::Task<> FileSendLoop::sendFile(QString path, QString deviceId)
{
    logger_.info(QStringLiteral("开始发送文件: %1 → %2").arg(path, deviceId));
    const QFileInfo source(path);
    if (!source.exists() || !source.isFile())
        throw std::runtime_error("File does not exist: " + path.toStdString());
    const QString transferId = FileChunk::generateTransferId();
    const QString fileName = lastPathComponent(path);
    const qint64 fileSize = source.size();
    logger_.info(QStringLiteral("传输ID: %1, 文件名: %2, 大小: %3").arg(transferId, fileName).arg(fileSize));

    MessageStoreService& store = transfers_.messageStore();
    copies_.begin(transferId);
    try {
        store.addMessage(MessageModel::createPreparingFileMessage(fileName, fileSize, path, deviceId,
                                                                  link_.ownDeviceId(), transferId, clock_));
        co_await paths_.init();
        const QString sendDirectory = paths_.getSendFileDir(transferId);
        const QString target = QDir(sendDirectory).filePath(fileName);
        const bool copied = co_await copies_.copy(path, target, transferId, fileSize);
        // The cancel mark is read before end() closes the preparation, so a cancel that arrives
        // just as the copy finishes still counts.
        const bool cancelled = !copied || copies_.isCancelled(transferId);
        copies_.end(transferId);
        if (cancelled) {
            // A cancelled copy is a normal end, not a failure: the message becomes cancelled, the
            // partly filled send folder goes, and the coroutine returns without passing through
            // windUp.
            if (const auto message = store.getMessageByTransferId(transferId))
                store.updateMessage(message->copyWithStatus(FileMessageStatus::cancelled));
            QDir(sendDirectory).removeRecursively();
            logger_.info(QStringLiteral("文件准备已取消: ") + transferId);
            co_return;
        }
        if (!QFileInfo::exists(target))
            throw std::runtime_error("File copy failed: " + target.toStdString());
        if (const auto message = store.getMessageByTransferId(transferId))
            store.updateMessage(message->copyWithPrepareComplete(target));

        // The job is built on the copy, and the chunks are read from it, so the user may change or
        // delete the source from here on.
        const auto job = FileTransferJobFactory::createSendJob(deviceId, target, transferId, clock_);
        transfers_.registerJob(job);
        Json metadata = Json::object();
        metadata["filePath"] = json::toStd(target);
        metadata["fileSize"] = job->fileSize();
        metadata["chunkSize"] = job->chunkSize();
        metadata["totalChunks"] = job->totalChunks();
        metadata["fileHash"] = nullptr;
        metadata["sentChunks"] = Json::array();
        transfers_.setTransferMetadata(transferId, std::move(metadata));

        // The first chunks are made ready while the receiver answers the announcement.
        ChunkPreparer preparer(crypto_, job->geometry(), TransferParties{transferId, link_.ownDeviceId(), deviceId},
                               clock_, logger_);
        preparer.open(target);
        // Starts no more than one window of chunks and no more than the file has: 3 chunks under a
        // window of 8 prepare indexes 0 to 2.
        for (qint64 index = 0; index < std::min<qint64>(job->totalChunks(), transfers_.config().maxConcurrentChunks);
             ++index)
            preparer.prepare(index, link_.presentedEncryptionKeysForDevice(deviceId));
        co_await sendFileInfo(job, deviceId);
        co_await runLoop(job, deviceId, preparer);
    } catch (...) {
        // The preparer is local to the try block, so it is already destroyed when windUp clears
        // the transfer. The rethrow lets the awaiting caller learn of the failure.
        logger_.severe(QStringLiteral("发送文件失败: ") + describeException(std::current_exception()));
        windUp(transferId);
        throw;
    }
}

void FileSendLoop::windUp(const QString& transferId)
{
    // Whatever failed, nothing of this send may linger: a registered job or a preparing mark
    // would keep the application's background mode busy for ever.
    copies_.end(transferId);
    MessageStoreService& store = transfers_.messageStore();
    if (const auto message = store.getMessageByTransferId(transferId))
        store.updateMessage(message->copyWithStatus(FileMessageStatus::failed));
    // A failure before registerJob leaves no job to clean up, but state kept under the transfer id
    // still has to be dropped.
    if (transfers_.getJobByKey(transferId))
        transfers_.cleanupTransfer(transferId);
    else
        transfers_.forgetTransferState(transferId);
}

// The job is held by value, so it outlives the suspension even if the manager lets go of it
// meanwhile.
QCoro::Task<> FileSendLoop::sendFileInfo(std::shared_ptr<FileTransferJob> job, QString deviceId)
{
    const QString transferId = job->transferId();
    // The map and the timer both hold the address of this local, so neither may outlive this
    // frame; the guard below sees to that.
    AckWait wait;
    wait.receiverId = deviceId;
    // Listening starts before the announcement leaves, so no acknowledgement can slip past.
    acknowledgementWaits_.insert(transferId, &wait);
    std::unique_ptr<ClockTimer> timeout = clock_.schedule(kFileInfoAckTimeout, [&wait] { wait.settle(true); });
    // Runs on success, on refusal, on time-out and on a failed send. Being declared last, it is
    // destroyed first, while the wait it detaches still exists.
    const auto stopWaiting = qScopeGuard([&] {
        acknowledgementWaits_.remove(transferId);
        timeout.reset();
    });

    const TransferParties parties{transferId, link_.ownDeviceId(), deviceId};
    const Json info = transfer_messages::fileInfo(parties, job->fileName(), job->fileSize(), job->totalChunks(),
                                                  job->chunkSize(), clock_.now());
    if (!link_.sendToDevice(deviceId, info))
        throw std::runtime_error("Failed to send file_info to " + deviceId.toStdString());
    AckWait::Awaiter awaiter{wait};
    co_await std::move(awaiter);
    if (wait.timedOut)
        throw std::runtime_error("Waiting for file info confirmation timeout");
    // A receiver that refuses the announcement would refuse every chunk as well.
    if (json::boolField(wait.acknowledgement, "accepted") == false)
        throw std::runtime_error("File transfer refused by receiver: "
                                 + json::stringField(wait.acknowledgement, "reason").value_or(QString()).toStdString());
    logger_.info(QStringLiteral("收到文件信息确认: ") + transferId);
}

// Each pass requeues failed and timed-out chunks, fills the window and reports progress. With no
// chunks at all the loop body is skipped and the completion message follows directly.
QCoro::Task<> FileSendLoop::runLoop(std::shared_ptr<FileTransferJob> job, QString deviceId, ChunkPreparer& preparer)
{
    const QString transferId = job->transferId();
    // If the job was cleaned up while the loop was suspended, chunk state saved afterwards would
    // stay behind under its id. While the job is still registered the state is kept, as
    // confirmations may yet need it.
    const auto finish = qScopeGuard([&] {
        if (!transfers_.getJobByKey(transferId))
            transfers_.forgetTransferState(transferId);
    });
    for (qint64 index = 0; index < job->totalChunks(); ++index)
        job->pendingChunks().insert(index);
    // A weak pointer keeps the repeating timer from prolonging the job's life.
    const std::weak_ptr<FileTransferJob> watched = job;
    // The loop checks for timeouts itself on each pass, but a retry delay can hold it for up to 20
    // s; the timer covers that stretch.
    std::unique_ptr<ClockTimer> confirmationTimer = clock_.schedule(
        kConfirmationCheckInterval,
        [this, watched] {
            if (const auto alive = watched.lock())
                checkChunkConfirmations(*alive);
        },
        true);

    // No set has a size of -1, so the first pass is reported whatever its state.
    std::array<qsizetype, 3> reported{-1, -1, -1};
    // The confirmed count is tested as well because an index waiting among the failed chunks is
    // neither pending nor in flight. With 10 chunks, 6 confirmed and 4 in flight, the loop goes on
    // and merely waits.
    while (!job->pendingChunks().isEmpty() || !job->inFlightChunks().isEmpty()
           || job->confirmedChunks().size() < job->totalChunks()) {
        if (hasEnded(job->status())) {
            logger_.info(QStringLiteral("传输已结束，状态: ") + logText(job->status()));
            break;
        }
        while (const auto failed = job->failedChunks().takeFirst())
            job->pendingChunks().insert(*failed);
        // This suspension lets the event loop deliver confirmations. Without it a full window
        // would spin here and never see one.
        co_await clock_.sleep(passPause());
        checkChunkConfirmations(*job);
        prepareAhead(preparer, *job, deviceId);

        int sent = 0;
        // Two bounds apply. With a window of 4 and 3 chunks in flight, one send fills it and the
        // pass ends; if confirmations free places meanwhile, or sends fail, the count of attempts
        // still ends the pass after 4, so that progress gets reported.
        while (!hasEnded(job->status()) && !job->pendingChunks().isEmpty()
               && job->inFlightChunks().size() < transfers_.config().maxConcurrentChunks
               && sent < transfers_.config().maxConcurrentChunks) {
            // The index leaves the pending set before the send; sendChunk enters it as in flight
            // on success, and the failure branch below puts it back.
            const qint64 index = *job->pendingChunks().takeFirst();
            ++sent;
            // The exception is carried out of the handler because C++ does not allow co_await
            // inside a catch block, and the retry has to sleep.
            std::exception_ptr failure;
            try {
                co_await sendChunk(preparer, job, index, deviceId);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                logger_.warning(QStringLiteral("发送块 %1 失败: %2").arg(index).arg(describeException(failure)));
                // Timeouts raise the same counter. With a limit of 3 and a stored count of 0, the
                // first two failed sends are retried and the third fails the transfer.
                const int retry = transfers_.chunkRetryCount(transferId, index) + 1;
                if (retry >= transfers_.config().maxRetries) {
                    logger_.severe(QStringLiteral("块 %1 达到最大重试次数").arg(index));
                    failTransfer(*job);
                    break;
                }
                transfers_.saveChunkMeta(transferId, index, Json{{"retryCount", retry}});
                const Clock::Duration delay = retryDelay(retry);
                logger_.info(QStringLiteral("块 %1 将在 %2ms 后重试 (%3/%4)")
                                 .arg(index)
                                 .arg(delay.count())
                                 .arg(retry)
                                 .arg(transfers_.config().maxRetries));
                co_await clock_.sleep(delay);
                // The chunk returns only after the delay, so it cannot be picked up early. If the
                // job ended during the sleep, the loop condition stops the resend.
                job->pendingChunks().insert(index);
            }
            prepareAhead(preparer, *job, deviceId);
            // With the 50 ms and 100 ms pauses inside sendChunk, a chunk sent in the background
            // takes at least 300 ms while others are pending.
            if (transfers_.isBackgroundMode() && !job->pendingChunks().isEmpty())
                co_await clock_.sleep(Clock::Duration(150));
        }
        // A pass that changed nothing has nothing to report; with many sends at once the passes
        // would otherwise flood the log and the chat with copies of the same state.
        const std::array<qsizetype, 3> state{job->confirmedChunks().size(), job->pendingChunks().size(),
                                             job->inFlightChunks().size()};
        if (state != reported) {
            reported = state;
            logger_.info(QStringLiteral("传输进度: 已确认 %1, 待发送 %2, 已发送 %3, 总计 %4")
                             .arg(state[0])
                             .arg(state[1])
                             .arg(state[2])
                             .arg(job->totalChunks()));
            transfers_.updateMessageProgress(transferId, transfers_.getTransferProgress(transferId));
            emit transfers_.changed();
        }
    }
    // The timer stops before the announcement. If the loop was left because of a failure or a
    // cancel, sendTransferComplete finds that out from the job and stays silent.
    confirmationTimer.reset();
    sendTransferComplete(transferId, deviceId);
    logger_.info(QStringLiteral("发送循环结束: ") + transferId);
}

// Drops prepared data for chunks that are no longer pending, then tops up from the front of the
// pending set. The keys are fetched anew each time, as the device's connections can change during
// a send; without keys only the dropping happens.
void FileSendLoop::prepareAhead(ChunkPreparer& preparer, FileTransferJob& job, const QString& deviceId)
{
    if (hasEnded(job.status()))
        return;
    preparer.forgetUnless([&job](qint64 index) { return job.pendingChunks().contains(index); });
    const QStringList keys = link_.presentedEncryptionKeysForDevice(deviceId);
    if (keys.isEmpty())
        return;
    for (qint64 index : job.pendingChunks().first(transfers_.config().maxConcurrentChunks))
        preparer.prepare(index, keys);
}

// Raises on any failure before the job's sets are touched, so runLoop can simply requeue the
// index. The bookkeeping is done once at least one encrypted copy has been handed over.
QCoro::Task<> FileSendLoop::sendChunk(ChunkPreparer& preparer, std::shared_ptr<FileTransferJob> job, qint64 index,
                                      QString deviceId)
{
    const QString transferId = job->transferId();
    const ChunkGeometry layout = job->geometry();
    // A 12 MiB file in 5 MiB chunks has its last chunk, index 2, at offset 10485760 with the
    // remaining 2097152 bytes.
    const qint64 offset = layout.offsetOf(index);
    const qint64 length = layout.lengthOf(index);
    logger_.fine(QStringLiteral("发送块 %1: %2-%3 (%4 字节)").arg(index).arg(offset).arg(offset + length).arg(length));
    const bool isLast = layout.isLast(index);

    const QStringList keys = link_.presentedEncryptionKeysForDevice(deviceId);
    // Read first, as the chunk's bytes come before its keys; with no keys nothing is sealed.
    const ChunkPreparer::Chunk chunk = co_await preparer.take(index, keys);
    if (keys.isEmpty()) {
        logger_.severe(QStringLiteral("文件块无可用连接钥（本设备没有出示过公钥的活连接）: transferId=%1, chunkIndex=%2")
                           .arg(transferId)
                           .arg(index));
        throw std::runtime_error("No presented peer key for file chunk");
    }
    const TransferParties parties{transferId, link_.ownDeviceId(), deviceId};
    const QString& checksum = chunk.checksum;

    // The description goes first because the encrypted text is sent as a raw string, with no
    // index, offset or checksum beside it.
    const Json meta = transfer_messages::fileChunkMeta(parties, index, length, offset, isLast, checksum, clock_.nowMs());
    if (!link_.sendToDevice(deviceId, meta))
        throw std::runtime_error("Failed to send file chunk meta");
    if (transfers_.isBackgroundMode())
        co_await clock_.sleep(Clock::Duration(50));
    // The send stands left of the "or", so the text for each key is sent even after an earlier one
    // got through. One success is enough: false for the first key and true for the second counts
    // as delivered.
    bool delivered = false;
    for (int key = 0; key < chunk.keys.size(); ++key)
        delivered = link_.sendRawStringToDevice(deviceId, chunk.keys[key], chunk.texts[key]) || delivered;
    if (!delivered)
        throw std::runtime_error("Failed to send encrypted file chunk");

    // Nothing suspends between the send and this bookkeeping, so a confirmation handled by the
    // event loop finds the chunk in flight. The removal from pending matters when a late mismatch
    // verdict requeued the index while this send was suspended.
    job->inFlightChunks().insert(index);
    job->pendingChunks().remove(index);
    if (Json* metadata = transfers_.transferMetadata(transferId)) {
        Json& sent = (*metadata)["sentChunks"];
        if (!sent.is_array())
            sent = Json::array();
        // A resent chunk is listed once.
        if (std::find(sent.begin(), sent.end(), Json(index)) == sent.end())
            sent.push_back(index);
    }
    const qint64 now = clock_.nowMs();
    transfers_.saveChunkMeta(transferId, index,
                             Json{{"sentAt", now}, {"retryCount", transfers_.chunkRetryCount(transferId, index)}});
    // Must be set before the next suspension: checkChunkConfirmations treats an in-flight chunk
    // without a sent time as timed out.
    transfers_.ensureChunkSentTimes(transferId)[index] = now;
    job->updateActivity();
    if (transfers_.isBackgroundMode())
        co_await clock_.sleep(Clock::Duration(100));
}

// Moves chunks whose confirmation is overdue back to pending, from the loop and from its timer. It
// has nothing to do until a first chunk has recorded a sent time.
void FileSendLoop::checkChunkConfirmations(FileTransferJob& job)
{
    const QString transferId = job.transferId();
    const QHash<qint64, qint64>* sentTimes = transfers_.chunkSentTimes(transferId);
    if (!sentTimes || hasEnded(job.status()))
        return;
    const qint64 now = clock_.nowMs();
    const qint64 timeout = transfers_.config().chunkAckTimeout.count();
    const int maxRetries = transfers_.config().maxRetries;
    QList<qint64> timedOut;
    for (qint64 index : job.inFlightChunks().toList()) {
        const auto sentAt = sentTimes->constFind(index);
        const int retry = transfers_.chunkRetryCount(transferId, index);
        // A chunk exactly as old as the timeout is still waited for.
        if (sentAt != sentTimes->constEnd() && now - *sentAt <= timeout)
            continue;
        // The stored count is compared before it is raised: with a limit of 3 and no failed sends,
        // three timeouts lead to a resend and the fourth fails the transfer.
        if (retry >= maxRetries) {
            logger_.severe(QStringLiteral("块 %1 超过最大重试次数 %2，传输失败").arg(index).arg(maxRetries));
            logger_.severe(QStringLiteral("传输 %1 因块重试次数超限失败").arg(transferId));
            failTransfer(job);
            return;
        }
        timedOut.append(index);
        transfers_.saveChunkMeta(transferId, index, Json{{"retryCount", retry + 1}, {"lastTimeout", now}});
    }
    if (timedOut.isEmpty())
        return;
    logger_.warning(QStringLiteral("检测到超时块: ") + indexList(timedOut));
    // The sets change only after all chunks have been examined, so a chunk over its limit fails
    // the transfer before any other is requeued.
    for (qint64 index : timedOut) {
        job.inFlightChunks().remove(index);
        job.pendingChunks().insert(index);
    }
}

void FileSendLoop::failTransfer(FileTransferJob& job)
{
    const QString transferId = job.transferId();
    job.setErrorMessage(QStringLiteral("传输失败：部分数据块发送重试次数超过限制"));
    // Setting the status at once is what stops the loop and keeps the completion message from
    // being sent before the queued cancel runs.
    job.setStatus(FileMessageStatus::failed);
    MessageStoreService& store = transfers_.messageStore();
    if (const auto message = store.getMessageByTransferId(transferId))
        store.updateMessage(message->copyWithStatus(FileMessageStatus::failed));
    else
        logger_.warning(QStringLiteral("找不到对应的文件消息: transferId=") + transferId);
    // The callers are still working with the job, so the cancel waits until they have returned to
    // the event loop. Qt drops the queued call if this object is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, transferId] { transfers_.cancelTransfer(transferId); }, Qt::QueuedConnection);
}

void FileSendLoop::sendTransferComplete(const QString& transferId, const QString& deviceId)
{
    // Looked up again rather than passed in, because the receiver's final verdict may already have
    // removed the job.
    const auto job = transfers_.getJobByKey(transferId);
    // A transfer that failed or was cancelled has nothing to announce.
    if (!job || job->status() == FileMessageStatus::failed || job->status() == FileMessageStatus::cancelled)
        return;
    const Json message = transfer_messages::transferComplete(TransferParties{transferId, link_.ownDeviceId(), deviceId},
                                                             job->fileName(), job->totalChunks(), clock_.now());
    if (link_.sendToDevice(deviceId, message))
        logger_.info(QStringLiteral("已发送传输完成消息: ") + transferId);
    else
        logger_.warning(QStringLiteral("传输完成消息未能送达（无可用连接或缺对端公钥）: %1 → %2").arg(transferId, deviceId));
}

// Does not end the send itself: sendFile notices the mark once its copy returns and takes its
// cancelled branch.
void FileSendLoop::cancelPreparing(const QString& transferId)
{
    copies_.cancelPreparing(transferId);
}

// Applies the receiver's verdict on one chunk to the sets the loop works from. Repeated verdicts
// are harmless, since the sets hold an index once.
void FileSendLoop::handleChunkConfirmation(const QString& transferId, qint64 chunkIndex, bool checksumMatched)
{
    const auto job = transfers_.getJobByKey(transferId);
    if (!job) {
        logger_.warning(QStringLiteral("收到未知传输的块确认: ") + transferId);
        return;
    }
    // Only a send has chunks to confirm; an index outside the file would count towards
    // completion without any chunk behind it.
    if (!job->isSend() || !job->geometry().containsIndex(chunkIndex)) {
        logger_.warning(QStringLiteral("忽略不属于本发送的块确认: transferId=%1, 索引=%2").arg(transferId).arg(chunkIndex));
        return;
    }
    job->updateActivity();
    if (hasEnded(job->status()))
        return;
    if (checksumMatched) {
        job->inFlightChunks().remove(chunkIndex);
        // The chunk may have timed out and been requeued before this late confirmation came;
        // removing it here saves the resend.
        job->pendingChunks().remove(chunkIndex);
        job->confirmedChunks().insert(chunkIndex);
        logger_.info(QStringLiteral("块确认: %1 (%2%)").arg(chunkIndex).arg(job->sendProgress() * 100, 0, 'f', 2));
        transfers_.updateMessageProgress(transferId, transfers_.getTransferProgress(transferId));
        emit transfers_.changed();
        return;
    }
    // A mismatch reported for one copy of a chunk does not undo the confirmation of another.
    if (job->confirmedChunks().contains(chunkIndex)) {
        logger_.fine(QStringLiteral("块已确认，忽略校验失败回执: %1").arg(chunkIndex));
        return;
    }
    job->inFlightChunks().remove(chunkIndex);
    // The loop picks the chunk up on a later pass. The retry count is left as it is; timeouts and
    // failed sends are what raise it.
    job->pendingChunks().insert(chunkIndex);
    logger_.warning(QStringLiteral("块校验失败需要重发: transferId=%1, 索引=%2").arg(transferId).arg(chunkIndex));
}

// Takes the receiver's verdict on the whole file, sets the final status and removes the job. A
// running loop holds its own reference and can still read that status after the cleanup.
void FileSendLoop::handleTransferConfirmed(const QString& transferId, bool success, const QString& errorMessage)
{
    const auto job = transfers_.getJobByKey(transferId);
    if (!job) {
        logger_.warning(QStringLiteral("收到未知传输的确认消息: ") + transferId);
        return;
    }
    if (!job->isSend()) {
        logger_.warning(QStringLiteral("忽略针对接收任务的传输确认: ") + transferId);
        return;
    }
    if (success) {
        logger_.info(QStringLiteral("传输已被接收方确认: ") + transferId);
        // The final verdict outweighs missing chunk confirmations: with 8 of 10 received, all 10
        // are marked, and with the other sets cleared the loop's condition turns false.
        for (qint64 index = 0; index < job->totalChunks(); ++index)
            job->confirmedChunks().insert(index);
        job->pendingChunks().clear();
        job->inFlightChunks().clear();
        job->setStatus(FileMessageStatus::completed);
    } else {
        logger_.warning(QStringLiteral("传输确认失败: transferId=%1, 错误=%2").arg(transferId, errorMessage));
        job->setStatus(FileMessageStatus::failed);
    }
    transfers_.cleanupTransfer(transferId);
}

} // namespace tavlimo
