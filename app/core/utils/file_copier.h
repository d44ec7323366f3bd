#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

namespace tavlimo {

// Copies the start of a file into a new one at the disk's speed. Where the file systems offer it
// the kernel moves the pages itself (copy_file_range: no byte passes through this process, and a
// file system that shares extents shares them); elsewhere the bytes go through one buffer that
// serves every block. Blocks are at most kBlockSize long, and before each one the copy looks at
// its stop flag. One thread at a time may use a copier, which may be another one for each call.
class FileCopier {
public:
    static constexpr qint64 kBlockSize = 1024 * 1024;

    // Opens `source` and creates or empties `target` (mode 0666 less the umask), to copy the
    // first `total` bytes. Raises std::runtime_error with the system's reason.
    FileCopier(const QString& source, const QString& target, qint64 total);
    ~FileCopier();
    FileCopier(const FileCopier&) = delete;
    FileCopier& operator=(const FileCopier&) = delete;

    // Copies blocks until `until` bytes (at most the total) are in the target, the source ends or
    // `stop` is set; gives the number of bytes copied so far. Raises std::runtime_error when
    // reading or writing fails; the target is then left for the caller to remove.
    qint64 copyUntil(qint64 until, const std::atomic<bool>& stop);
    // The total is copied, or the source ended before it.
    bool isDone() const { return copied_ >= total_ || sourceEnded_; }
    qint64 copiedBytes() const { return copied_; }
    // Closes the target, which can report a write that failed late; raises then.
    void finish();

private:
    // One block by copy_file_range; false when the file systems do not offer it for this pair.
    bool copyBlockInKernel(qint64 length, qint64* moved);
    qint64 copyBlockThroughBuffer(qint64 length);

    QString source_;
    QString target_;
    int from_ = -1;
    int to_ = -1;
    qint64 total_;
    qint64 copied_ = 0;
    bool sourceEnded_ = false;
    bool inKernel_ = true;
    QByteArray buffer_;
};

} // namespace tavlimo
