/*
 * Does the arithmetic that maps chunk indexes to byte ranges and checks the figures announced for
 * a receive.
 */
#include "app/core/services/file_service/chunk_geometry.h"

#include <algorithm>

namespace tavlimo {

ChunkGeometry::ChunkGeometry(qint64 fileSize, qint64 chunkSize)
    : fileSize_(fileSize), chunkSize_(chunkSize), totalChunks_(chunkCount(fileSize, chunkSize))
{
}

qint64 ChunkGeometry::chunkCount(qint64 fileSize, qint64 chunkSize)
{
    if (fileSize <= 0 || chunkSize <= 0)
        return 0;
    // Rounds up without first adding to fileSize, which could overflow: 12 bytes in chunks of 5
    // give 2 + 1 = 3.
    return fileSize / chunkSize + (fileSize % chunkSize != 0 ? 1 : 0);
}

std::optional<QString> ChunkGeometry::refusalOf(qint64 fileSize, qint64 chunkSize, qint64 totalChunks)
{
    if (fileSize < 1)
        return QStringLiteral("文件大小必须大于0: %1").arg(fileSize);
    if (chunkSize <= 0 || chunkSize > kMaxChunkSize)
        return QStringLiteral("块大小超出范围: %1").arg(chunkSize);
    // Both sizes are known to be positive here.
    const qint64 expected = chunkCount(fileSize, chunkSize);
    if (totalChunks != expected)
        return QStringLiteral("块数与文件大小不符: 期望 %1，实际 %2").arg(expected).arg(totalChunks);
    return std::nullopt;
}

qint64 ChunkGeometry::lengthOf(qint64 index) const
{
    if (!containsIndex(index))
        return 0;
    // With 12 bytes in chunks of 5, chunk 2 starts at 10 and gets min(5, 2) = 2.
    return std::min(chunkSize_, fileSize_ - offsetOf(index));
}

} // namespace tavlimo
