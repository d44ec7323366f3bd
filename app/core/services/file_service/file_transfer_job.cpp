#include "app/core/services/file_service/file_transfer_job.h"

#include "app/core/services/file_service/file_size_format.h"
#include "app/core/utils/async.h"

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace tavlimo {

namespace {

// Below this a chunk is written faster on the event loop than the hop to a worker takes.
constexpr qsizetype kWorkerWriteMinBytes = 256 * 1024;
constexpr int kMaxChunkWritesInWorkers = 2;
// Every job lives on the event loop, so one count serves them all.
int chunkWritesInWorkers = 0;

// The whole of `data` at `offset`; 0, or the errno of the failure.
int writeAllAt(int descriptor, const QByteArray& data, qint64 offset)
{
    const char* next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::pwrite(descriptor, next, std::size_t(left), off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        next += written;
        left -= written;
        offset += written;
    }
    return 0;
}

} // namespace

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
    const qint64 index = chunk.chunkIndex;
    try {
        if (closed_)
            throw std::logic_error("文件已关闭");
        const ChunkGeometry layout = geometry();
        if (!layout.containsIndex(index))
            throw std::out_of_range(
                QStringLiteral("无效的块索引: %1, 总块数: %2").arg(index).arg(totalChunks()).toStdString());
        // Every chunk but the last fills its place exactly; anything shorter would leave a hole
        // in the preallocated file that completion could not tell from data.
        if (chunk.data.size() != layout.lengthOf(index))
            throw std::out_of_range(QStringLiteral("块数据大小 (%1) 与第 %2 块的预期大小 (%3) 不符，无法写入。")
                                        .arg(chunk.data.size())
                                        .arg(index)
                                        .arg(layout.lengthOf(index))
                                        .toStdString());
        ++writesUnderWay_;
        const auto written = qScopeGuard([this] { --writesUnderWay_; });
        try {
            co_await writeAt(layout.offsetOf(index), std::move(chunk.data));
            updateActivity();
            markChunkReceived(index);
        } catch (...) {
            failedChunks_.insert(index);
            logger_.severe(QStringLiteral("写入文件块时发生错误: ") + describeException(std::current_exception()));
            throw;
        }
    } catch (...) {
        logger_.severe(QStringLiteral("写入文件块失败: 索引=%1, 错误=%2")
                           .arg(index)
                           .arg(describeException(std::current_exception())));
        throw;
    }
}

QCoro::Task<> FileTransferJob::writeAt(qint64 offset, QByteArray data)
{
    // Writes name their place (pwrite), so chunks of one job never wait for each other, and a
    // large one goes to a worker on a descriptor of its own, which a close meanwhile leaves open.
    // The others, and every chunk while the workers hold their share, are written here: the event
    // loop then takes no further frame until this one is on disk, which bounds what a sender
    // faster than the disk can make us hold.
    const int descriptor = file_.handle();
    if (descriptor < 0)
        throw std::runtime_error("文件未打开");
    int worker = -1;
    if (data.size() >= kWorkerWriteMinBytes && chunkWritesInWorkers < kMaxChunkWritesInWorkers)
        worker = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    int error = 0;
    if (worker < 0) {
        error = writeAllAt(descriptor, data, offset);
    } else {
        ++chunkWritesInWorkers;
        const auto release = qScopeGuard([] { --chunkWritesInWorkers; });
        // Named before it is awaited: g++ 12 destroys temporaries of a co_await expression twice.
        QFuture<int> written = runInWorker([worker, data, offset] {
            const int result = writeAllAt(worker, data, offset);
            ::close(worker);
            return result;
        });
        error = co_await written;
    }
    if (error != 0)
        throw std::runtime_error(std::generic_category().message(error));
}

void FileTransferJob::close()
{
    if (closed_)
        return;
    closed_ = true;
    file_.close();
}

void FileTransferJob::markChunkReceived(qint64 index)
{
    receivedChunks_.insert(index);
    failedChunks_.remove(index);
    updateActivity();
}

void FileTransferJob::markChunkFailed(qint64 index)
{
    failedChunks_.insert(index);
    inFlightChunks_.remove(index);
}

QList<qint64> FileTransferJob::getMissingChunks() const
{
    QList<qint64> missing;
    for (qint64 index = 0; index < totalChunks(); ++index) {
        if (!receivedChunks_.contains(index))
            missing.append(index);
    }
    return missing;
}

double FileTransferJob::sendProgress() const
{
    return totalChunks() > 0 ? double(confirmedChunks_.size()) / double(totalChunks()) : 0.0;
}

double FileTransferJob::receiveProgress() const
{
    return totalChunks() > 0 ? double(receivedChunks_.size()) / double(totalChunks()) : 0.0;
}

qint64 FileTransferJob::transferredBytes() const
{
    const qint64 count = isSend() ? confirmedChunks_.size() : receivedChunks_.size();
    return std::min(count * chunkSize(), fileSize());
}

void FileTransferJob::updateSpeed()
{
    const QDateTime now = clock_.now();
    const double elapsed = double(lastSpeedTime_.msecsTo(now)) / 1000.0;
    const qint64 transferred = transferredBytes();
    const qint64 delta = transferred - lastSpeedBytes_;
    if (delta <= 0 || elapsed < 0.1)
        return;
    currentSpeed_ = double(delta) / elapsed;
    speedSamples_.append(currentSpeed_);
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
