#pragma once

#include <QString>

#include <optional>

namespace tavlimo {

// How a file of `fileSize` bytes is cut into chunks of `chunkSize`: every chunk is chunkSize
// long except the last, which holds the rest. Offsets are 64-bit, so files past 4 GiB work.
class ChunkGeometry {
public:
    // The nominal chunk size of every send of this engine.
    static constexpr qint64 kSendChunkSize = 5 * 1024 * 1024;
    // The largest chunk a receive accepts: a peer cannot make us hold more per chunk.
    static constexpr qint64 kMaxChunkSize = 16 * 1024 * 1024;

    ChunkGeometry(qint64 fileSize, qint64 chunkSize);

    static qint64 chunkCount(qint64 fileSize, qint64 chunkSize);

    // Why an announced receive cannot be taken: size below 1, chunk size outside 1..16 MiB, or
    // a chunk count other than ceil(size / chunkSize). nullopt when it is sound.
    static std::optional<QString> refusalOf(qint64 fileSize, qint64 chunkSize, qint64 totalChunks);

    qint64 fileSize() const { return fileSize_; }
    qint64 chunkSize() const { return chunkSize_; }
    qint64 totalChunks() const { return totalChunks_; }

    bool containsIndex(qint64 index) const { return index >= 0 && index < totalChunks_; }
    qint64 offsetOf(qint64 index) const { return index * chunkSize_; }
    // The exact length chunk `index` must have.
    qint64 lengthOf(qint64 index) const;
    bool isLast(qint64 index) const { return offsetOf(index) + chunkSize_ >= fileSize_; }

private:
    qint64 fileSize_;
    qint64 chunkSize_;
    qint64 totalChunks_;
};

} // namespace tavlimo
