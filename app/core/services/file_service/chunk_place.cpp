/*
 * Writes one chunk at a fixed offset through a descriptor that the object owns and closes.
 */
#include "app/core/services/file_service/chunk_place.h"

#include <cerrno>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace tavlimo {

ChunkPlace::ChunkPlace(int descriptor, qint64 index, qint64 offset, qint64 length)
    : descriptor_(descriptor), index_(index), offset_(offset), length_(length)
{
}

ChunkPlace::~ChunkPlace()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
ChunkPlace::ChunkPlace(ChunkPlace&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), index_(other.index_), offset_(other.offset_),
      length_(other.length_)
{
}

QString ChunkPlace::write(const QByteArray& bytes) const
{
    if (bytes.size() != length_)
        return QStringLiteral("块数据大小 (%1) 与第 %2 块的预期大小 (%3) 不符，无法写入。")
            .arg(bytes.size())
            .arg(index_)
            .arg(length_);
    const char* next = bytes.constData();
    qint64 left = bytes.size();
    qint64 at = offset_;
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    while (left > 0) {
        const ssize_t written = ::pwrite(descriptor_, next, std::size_t(left), off_t(at));
        if (written < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno, so it is reported as EIO instead of looping forever.
        if (written <= 0)
            return QString::fromStdString(std::generic_category().message(written < 0 ? errno : EIO));
        next += written;
        left -= written;
        at += written;
    }
    return {};
}

} // namespace tavlimo
