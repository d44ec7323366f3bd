#pragma once

#include <QByteArray>
#include <QString>

namespace tavlimo {

// Where one received chunk goes in its partial file, for a write that may run on a worker: a
// descriptor of its own (so that the job closing its file meanwhile leaves this write alone),
// the chunk's offset and the exact length its place takes. Writes name their place (pwrite), so
// the chunks of one file never wait for each other.
class ChunkPlace {
public:
    // Takes over `descriptor`.
    ChunkPlace(int descriptor, qint64 index, qint64 offset, qint64 length);
    ~ChunkPlace();
    ChunkPlace(ChunkPlace&& other) noexcept;
    ChunkPlace& operator=(ChunkPlace&&) = delete;
    ChunkPlace(const ChunkPlace&) = delete;
    ChunkPlace& operator=(const ChunkPlace&) = delete;

    qint64 index() const { return index_; }
    qint64 length() const { return length_; }
    // Writes `bytes` at the place; empty when they are there, else why not: a length other than
    // the place's (every chunk but the last fills its place exactly; anything else would leave a
    // hole that completion could not tell from data), or the system's reason.
    QString write(const QByteArray& bytes) const;

private:
    int descriptor_;
    qint64 index_;
    qint64 offset_;
    qint64 length_;
};

} // namespace tavlimo
