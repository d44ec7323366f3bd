/*
 * Keeps one transfer's open file, the sets of chunk indexes that record how far it has come, and
 * its speed figures. init() opens the file and has to come first. A received chunk then goes
 * through placeOf(), which checks the index and hands out a place to write to, and writeEnded(),
 * which records the outcome; writeChunk() does both around a write made on the spot. Progress,
 * speed and remaining time are all worked out from the index sets, confirmed chunks for a send and
 * received ones for a receive.
 */
#include "app/core/services/file_service/file_transfer_job.h"

#include "app/core/services/file_service/file_size_format.h"
#include "app/core/utils/async.h"


#include <algorithm>
#include <cerrno>
#include <numeric>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tavlimo {

FileTransferJob::FileTransferJob(Description description, const Clock& clock)
    : description_(std::move(description)), clock_(clock), file_(description_.filePath),
      lastActivity_(clock.now()), lastSpeedTime_(lastActivity_)
{
}

void FileTransferJob::init(int partialFile)
{
    try {
        if (isSend()) {
            if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                throw std::runtime_error(file_.errorString().toStdString());
        } else {
            if (partialFile < 0)
                throw std::invalid_argument("a receive job needs its opened partial file");
            // Once opened, the QFile owns the descriptor and closes it through AutoCloseHandle. If
            // opening fails it does not, so the descriptor is closed by hand to avoid a leak.
            if (!file_.open(partialFile, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
                ::close(partialFile);
                throw std::runtime_error(file_.errorString().toStdString());
            }
            if (!preallocated_) {
                logger_.info(QStringLiteral("预分配文件空间: %1").arg(formatFileSize(fileSize())));
                if (!file_.resize(fileSize())) {
                    const QString text = QStringLiteral("预分配文件空间失败: ") + file_.errorString();
                    logger_.severe(text);
                    throw std::runtime_error(text.toStdString() + " (" + filePath().toStdString() + ")");
                }
                preallocated_ = true;
                logger_.info(QStringLiteral("文件空间预分配完成"));
            }
        }
        updateActivity();
        logger_.info(QStringLiteral("文件传输作业已初始化: %1, %2, %3 个块")
                         .arg(fileName(), formatFileSize(fileSize()))
                         .arg(totalChunks()));
    } catch (...) {
        logger_.severe(QStringLiteral("初始化文件传输作业失败: ") + describeException(std::current_exception()));
        throw;
    }
}

QCoro::Task<> FileTransferJob::writeChunk(FileChunk chunk)
{
    const ChunkPlace place = placeOf(chunk.chunkIndex);
    // The write runs first, and its error text, empty on success, goes straight to writeEnded(),
    // which takes back the count that placeOf() added.
    writeEnded(chunk.chunkIndex, place.write(chunk.data));
    co_return;
}

ChunkPlace FileTransferJob::placeOf(qint64 index)
{
    try {
        if (closed_)
            throw std::logic_error("文件已关闭");
        const ChunkGeometry layout = geometry();
        if (!layout.containsIndex(index))
            throw std::out_of_range(
                QStringLiteral("无效的块索引: %1, 总块数: %2").arg(index).arg(totalChunks()).toStdString());
        // The place gets a descriptor of its own, so close() on the job cannot pull the file away
        // from a write still running elsewhere. CLOEXEC keeps the duplicate out of programs the
        // process starts.
        const int descriptor = ::fcntl(file_.handle(), F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0)
            throw std::runtime_error(std::generic_category().message(errno));
        // Counted only after each check has passed, so a call that throws owes no writeEnded() or
        // writeAbandoned().
        ++writesUnderWay_;
        return ChunkPlace(descriptor, index, layout.offsetOf(index), layout.lengthOf(index));
    } catch (...) {
        logWriteFailure(index, describeException(std::current_exception()));
        throw;
    }
}

void FileTransferJob::writeEnded(qint64 index, const QString& error)
{
    // Lowered before the outcome is looked at, because a failed write has ended too and the
    // failure path leaves by throwing.
    --writesUnderWay_;
    if (error.isEmpty()) {
        updateActivity();
        markChunkReceived(index);
        return;
    }
    failedChunks_.insert(index);
    logger_.severe(QStringLiteral("写入文件块时发生错误: ") + error);
    logWriteFailure(index, error);
    throw std::runtime_error(error.toStdString());
}

void FileTransferJob::logWriteFailure(qint64 index, const QString& error) const
{
    logger_.severe(QStringLiteral("写入文件块失败: 索引=%1, 错误=%2").arg(index).arg(error));
}

void FileTransferJob::close()
{
    if (closed_)
        return;
    // From here on placeOf() refuses new writes, while places already handed out keep their own
    // descriptors.
    closed_ = true;
    file_.close();
}

void FileTransferJob::markChunkReceived(qint64 index)
{
    receivedChunks_.insert(index);
    // A chunk that failed once and then landed on a resend must not stay listed as failed.
    failedChunks_.remove(index);
    updateActivity();
}

void FileTransferJob::markChunkFailed(qint64 index)
{
    failedChunks_.insert(index);
    // A failed chunk is no longer awaited, so it gives up its entry among those in flight.
    inFlightChunks_.remove(index);
}

QList<qint64> FileTransferJob::getMissingChunks() const
{
    // Filled in ascending order; an empty list means that each index from 0 to totalChunks() - 1
    // has been received.
    QList<qint64> missing;
    for (qint64 index = 0; index < totalChunks(); ++index) {
        if (!receivedChunks_.contains(index))
            missing.append(index);
    }
    return missing;
}

double FileTransferJob::sendProgress() const
{
    // With 3 of 4 chunks confirmed this gives 0.75. The test avoids dividing by zero when there
    // are no chunks.
    return totalChunks() > 0 ? double(confirmedChunks_.size()) / double(totalChunks()) : 0.0;
}

double FileTransferJob::receiveProgress() const
{
    return totalChunks() > 0 ? double(receivedChunks_.size()) / double(totalChunks()) : 0.0;
}

qint64 FileTransferJob::transferredBytes() const
{
    const qint64 count = isSend() ? confirmedChunks_.size() : receivedChunks_.size();
    // Chunks are counted at full size though the last may be shorter, hence the cap: 3 chunks of
    // 1000 for a file of 2500 bytes give 2500, not 3000.
    return std::min(count * chunkSize(), fileSize());
}

void FileTransferJob::updateSpeed()
{
    const QDateTime now = clock_.now();
    const double elapsed = double(lastSpeedTime_.msecsTo(now)) / 1000.0;
    const qint64 transferred = transferredBytes();
    const qint64 delta = transferred - lastSpeedBytes_;
    // Returning without moving the baseline lets bytes and time add up until the next call, so
    // short gaps are not lost. It also keeps a tiny or zero interval out of the division below.
    if (delta <= 0 || elapsed < 0.1)
        return;
    // Bytes per second since the last sample: 500000 bytes in 0.5 s give 1000000.
    currentSpeed_ = double(delta) / elapsed;
    speedSamples_.append(currentSpeed_);
    // Only the last ten samples count towards the average, so it follows a change of speed while
    // smoothing single jumps.
    if (speedSamples_.size() > 10)
        speedSamples_.removeFirst();
    averageSpeed_ = std::accumulate(speedSamples_.begin(), speedSamples_.end(), 0.0) / double(speedSamples_.size());
    lastSpeedTime_ = now;
    lastSpeedBytes_ = transferred;
}

double FileTransferJob::remainingTime() const
{
    if (averageSpeed_ <= 0)
        return 0;
    return double(fileSize() - transferredBytes()) / averageSpeed_;
}

void FileTransferJob::setErrorMessage(const QString& text) const
{
    logger_.severe(QStringLiteral("传输错误: ") + text);
}

// Clears the sending side's sets, so sendProgress() falls back to 0, but leaves receivedChunks_ as
// it is. The file stays open; FileTransferManager::cancelTransfer closes it afterwards through
// cleanupTransfer().
void FileTransferJob::cancel()
{
    status_ = FileMessageStatus::cancelled;
    setErrorMessage(QStringLiteral("传输已取消"));
    pendingChunks_.clear();
    inFlightChunks_.clear();
    confirmedChunks_.clear();
    failedChunks_.clear();
    updateActivity();
}

} // namespace tavlimo
