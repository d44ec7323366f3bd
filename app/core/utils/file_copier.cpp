/*
 * Copies block by block at the two descriptors' own file positions, so progress carries over from
 * one copyUntil() call to the next. Blocks go to copy_file_range until it first refuses the pair
 * of files, and from then on through the read and write loop. System failures become exceptions,
 * and finish() has to follow the last block if a late write error is to be seen.
 */
#include "app/core/utils/file_copier.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tavlimo {

namespace {

[[noreturn]] void fail(const char* what, const QString& path, int error)
{
    throw std::runtime_error(std::string(what) + " " + QFile::encodeName(path).toStdString() + ": "
                             + std::strerror(error));
}

// The errors by which copy_file_range says it cannot serve this pair of files; anything else is
// a real failure of reading or writing.
bool meansNotOffered(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

} // namespace

FileCopier::FileCopier(const QString& source, const QString& target, qint64 total)
    : source_(source), target_(target), total_(total)
{
    from_ = ::open(QFile::encodeName(source_).constData(), O_RDONLY | O_CLOEXEC);
    if (from_ < 0)
        fail("cannot open", source_, errno);
    to_ = ::open(QFile::encodeName(target_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (to_ < 0) {
        // close may overwrite errno, so it is saved first. The destructor does not run for a
        // constructor that throws, so from_ is closed here.
        const int error = errno;
        ::close(from_);
        fail("cannot create", target_, error);
    }
}

FileCopier::~FileCopier()
{
    ::close(from_);
    if (to_ >= 0)
        ::close(to_);
}

qint64 FileCopier::copyUntil(qint64 until, const std::atomic<bool>& stop)
{
    // With a total of 2.5 MiB and a request for 3 MiB, the goal becomes 2.5 MiB and the blocks are
    // 1, 1 and 0.5 MiB.
    until = std::min(until, total_);
    while (copied_ < until && !sourceEnded_ && !stop.load(std::memory_order_relaxed)) {
        const qint64 length = std::min(kBlockSize, until - copied_);
        qint64 moved = 0;
        if (!inKernel_ || !copyBlockInKernel(length, &moved))
            moved = copyBlockThroughBuffer(length);
        // The length asked for is at least 1 here, so zero bytes moved means end of file; isDone()
        // then holds even below the total.
        if (moved == 0)
            sourceEnded_ = true;
        copied_ += moved;
    }
    return copied_;
}

void FileCopier::finish()
{
    // to_ becomes -1 before the result is looked at, so the destructor does not close the
    // descriptor again, even when this close fails.
    const int result = ::close(std::exchange(to_, -1));
    if (result != 0)
        fail("cannot write", target_, errno);
}

bool FileCopier::copyBlockInKernel(qint64 length, qint64* moved)
{
    for (;;) {
        const ssize_t result = ::copy_file_range(from_, nullptr, to_, nullptr, std::size_t(length), 0);
        if (result >= 0) {
            *moved = result;
            return true;
        }
        if (errno == EINTR)
            continue;
        if (!meansNotOffered(errno))
            fail("cannot copy into", target_, errno);
        // Both file offsets moved only by what was copied, so the buffer takes over from there.
        inKernel_ = false;
        return false;
    }
}

qint64 FileCopier::copyBlockThroughBuffer(qint64 length)
{
    if (buffer_.size() < kBlockSize)
        buffer_.resize(kBlockSize);
    ssize_t got;
    do
        got = ::read(from_, buffer_.data(), std::size_t(length));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        fail("cannot read", source_, errno);
    // write may take fewer bytes than asked, so the rest is offered again. A zero result sets no
    // errno, hence EIO in its place.
    for (ssize_t written = 0; written < got;) {
        const ssize_t result = ::write(to_, buffer_.constData() + written, std::size_t(got - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            fail("cannot write", target_, result < 0 ? errno : EIO);
        written += result;
    }
    return got;
}

} // namespace tavlimo
