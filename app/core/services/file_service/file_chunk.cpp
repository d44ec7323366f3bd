/*
 * Reads binary chunk frames at fixed byte offsets and gives hexadecimal text for transfer ids and
 * checksums, keeping no state between calls.
 */
#include "app/core/services/file_service/file_chunk.h"

#include "app/core/utils/adler32.h"

#include "app/core/utils/uuid.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace tavlimo {

namespace {

quint32 readBigEndian32(const QByteArray& frame, qsizetype offset)
{
    // Has no bounds check of its own: callers first make sure that the frame holds the whole
    // header.
    return qFromBigEndian<quint32>(frame.constData() + offset);
}

} // namespace

QString FileChunk::generateTransferId()
{
    return uuid::v4Compact();
}

bool FileChunk::validateFrame(const QByteArray& frame)
{
    if (frame.size() < kFrameHeaderSize)
        return false;
    // Compared as 64-bit numbers, so a length near 2^32 does not turn negative. A 34-byte frame
    // passes only when bytes 20 to 23 hold 10.
    return frame.size() - kFrameHeaderSize == qint64(readBigEndian32(frame, 20));
}

FileChunk FileChunk::fromFrame(const QByteArray& frame)
{
    if (frame.size() < kFrameHeaderSize)
        throw std::invalid_argument("无效的帧格式：长度小于头部大小");
    const QString transferId = QString::fromLatin1(frame.left(16).toHex());
    const qint64 index = readBigEndian32(frame, 16);
    const qint64 length = readBigEndian32(frame, 20);
    if (frame.size() != kFrameHeaderSize + length)
        throw std::invalid_argument(QStringLiteral("帧大小不匹配：期望 %1，实际 %2")
                                        .arg(kFrameHeaderSize + length)
                                        .arg(frame.size())
                                        .toStdString());
    return FileChunk{index, frame.mid(kFrameHeaderSize), transferId};
}

QString FileChunk::calculateChunkHash(const QByteArray& bytes)
{
    // Padded with zeros to a fixed width: a sum of 0x1f becomes "0000001f".
    return QStringLiteral("%1").arg(qulonglong(adler32(bytes)), 8, 16, QLatin1Char('0'));
}

} // namespace tavlimo
