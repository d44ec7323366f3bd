/*
 * Copies a file in steps and shows the progress in the transfer's chat message, while a
 * cancellation can arrive between or during steps. The caller brackets copy with begin and end:
 * begin creates the stop flag that copy picks up, and end forgets the transfer's state.
 * cancelPreparing marks the transfer for the coroutine and raises the flag for the worker. A large
 * file has at most one step under way at a time, and each is awaited before the copier's counters
 * are read.
 */
#include "app/core/services/file_service/send_folder_copies.h"

#include "app/core/models/message_model.h"
#include "app/core/services/message_store_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/file_copier.h"
#include "app/core/utils/path_manager.h"

#include <QFile>
#include <QFileInfo>

#include <QCoroFuture>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace tavlimo {

void SendFolderCopies::begin(const QString& transferId)
{
    preparing_.insert(transferId);
    stopFlags_.insert(transferId, std::make_shared<std::atomic<bool>>(false));
}

void SendFolderCopies::end(const QString& transferId)
{
    preparing_.remove(transferId);
    cancelled_.remove(transferId);
    stopFlags_.remove(transferId);
}

bool SendFolderCopies::cancelPreparing(const QString& transferId)
{
    if (!preparing_.contains(transferId))
        return false;
    cancelled_.insert(transferId);
    // Two marks are needed: the set is read by the coroutine, while the worker sees only the
    // atomic flag. Relaxed order is enough, as the flag publishes no other data.
    if (const StopFlag stop = stopFlags_.value(transferId))
        stop->store(true, std::memory_order_relaxed);
    logger_.info(QStringLiteral("已请求取消文件准备: ") + transferId);
    return true;
}

namespace {

// A step of the copy reaches the next whole percent (at least one block), so that the progress
// moves as often as it shows.
qint64 stepEnd(qint64 copied, qint64 total)
{
    // Needs total above 0. The + 99 rounds up: at 30 of 1050 bytes the percent is 2 and the next
    // is due at 31.5, so this gives 32, since at 31 the percent would still be 2. The block
    // minimum may carry the result past total.
    const qint64 nextPercentAt = ((copied * 100 / total + 1) * total + 99) / 100;
    return std::max(copied + FileCopier::kBlockSize, nextPercentAt);
}

QFuture<QString> startStep(std::shared_ptr<FileCopier> copier, std::shared_ptr<std::atomic<bool>> stop, qint64 until)
{
    // The exception is turned into text, so an empty string means success; copy raises it again
    // after awaiting. The captured pointers keep the copier and the flag alive while the step
    // runs.
    return runInWorker([copier = std::move(copier), stop = std::move(stop), until]() -> QString {
        try {
            copier->copyUntil(until, *stop);
            return {};
        } catch (const std::exception& error) {
            return QString::fromLocal8Bit(error.what());
        }
    });
}

} // namespace

QCoro::Task<bool> SendFolderCopies::copy(QString sourcePath, QString targetPath, QString transferId, qint64 total)
{
    // Without a preceding begin the copy gets a flag of its own, which cancelPreparing cannot
    // reach.
    const StopFlag stop = stopFlags_.value(transferId, std::make_shared<std::atomic<bool>>(false));
    std::shared_ptr<FileCopier> copier;
    // The step under way on a worker. A file of one block is copied here: the hop to a worker
    // would cost it more than the copy.
    std::optional<QFuture<QString>> step;
    try {
        PathManager::ensureFolder(QFileInfo(targetPath).absolutePath());
        logger_.info(QStringLiteral("开始复制文件: %1 字节").arg(total));
        copier = std::make_shared<FileCopier>(sourcePath, targetPath, total);
        const bool onWorker = total > FileCopier::kBlockSize;
        int lastPercent = -1;
        // An empty file skips the loop and its progress updates and goes straight to finish.
        while (total > 0) {
            if (!step && !copier->isDone() && !cancelled_.contains(transferId)) {
                if (onWorker)
                    step = startStep(copier, stop, stepEnd(copier->copiedBytes(), total));
                else
                    copier->copyUntil(stepEnd(copier->copiedBytes(), total), *stop);
            }
            if (step) {
                // Named before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
                QFuture<QString> finishing = std::move(*step);
                // A moved-from future would still count as a step, and no further one would start.
                step.reset();
                if (const QString failure = co_await finishing; !failure.isEmpty())
                    throw std::runtime_error(failure.toStdString());
            }
            // Looked at after the await, since a cancellation can arrive while the coroutine is
            // suspended. No step is under way here: the last has ended and the next starts further
            // down.
            if (cancelled_.contains(transferId)) {
                copier.reset();
                QFile::remove(targetPath);
                logger_.info(QStringLiteral("文件复制已取消: ") + transferId);
                co_return false;
            }
            // Both values are read before the next step starts, because from then on the worker
            // moves the copier on.
            const qint64 copied = copier->copiedBytes();
            const bool done = copier->isDone();
            // The next step runs while this one's progress is shown: the disk never waits for
            // the screens.
            if (onWorker && !done)
                step = startStep(copier, stop, stepEnd(copied, total));
            const int percent = int(copied * 100 / total);
            if (percent != lastPercent) {
                logger_.info(QStringLiteral("复制进度: %1% (%2/%3)").arg(percent).arg(copied).arg(total));
                updatePrepareProgress(transferId, double(copied) / double(total));
                lastPercent = percent;
            }
            if (done)
                break;
        }
        copier->finish();
        logger_.info(QStringLiteral("文件复制完成: %1 字节").arg(copier->copiedBytes()));
        co_return true;
    } catch (...) {
        // A step may still be running when the progress update is what failed; the flag asks it to
        // stop.
        stop->store(true, std::memory_order_relaxed);
        copier.reset();
        QFile::remove(targetPath);
        logger_.severe(QStringLiteral("文件复制失败: ") + describeException(std::current_exception()));
        throw;
    }
}

void SendFolderCopies::updatePrepareProgress(const QString& transferId, double progress)
{
    logger_.info(QStringLiteral("准备进度: %1%").arg(qRound(progress * 100)));
    const auto message = messageStore_.getMessageByTransferId(transferId);
    if (!message) {
        logger_.warning(QStringLiteral("未找到消息: transferId=") + transferId);
        return;
    }
    messageStore_.updateMessage(message->copyWithPrepareProgress(progress));
}

} // namespace tavlimo
