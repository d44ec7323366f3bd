/*
 * Decides whether a byte buffer is a well-formed, non-animated PNG within the size limits. Cheap
 * checks come first: byte count, signature, then a walk over the chunks with their checksums. Qt
 * then reads the dimensions, and pixels are decoded last, once those are within bounds.
 */
#include "host/clipboard_png.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <zlib.h>

namespace tavlimo::host {

namespace {

constexpr unsigned char kSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

quint32 bigEndian32(QByteArrayView bytes, qsizetype offset) { return qFromBigEndian<quint32>(bytes.data() + offset); }

bool isAnimationChunk(QByteArrayView type)
{
    return type == QByteArrayView("acTL") || type == QByteArrayView("fcTL") || type == QByteArrayView("fdAT");
}

} // namespace

// Starts after the 8-byte signature, which the caller compares. The minimum of 20 bytes covers it
// plus one empty chunk.
bool staticPNGChunks(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    if (n < 20)
        return false;
    qsizetype offset = 8;
    while (true) {
        const quint64 length = bigEndian32(bytes, offset);
        // Twelve bytes are length, type and checksum; a first chunk of 13 data bytes ends at 8 +
        // 12 + 13 = 33. The 64-bit sum can't wrap for any 32-bit length.
        if (quint64(offset) + 12 + length > quint64(n))
            return false;
        const QByteArrayView type = bytes.sliced(offset + 4, 4);
        for (char c : type)
            if (static_cast<unsigned char>(c) >= 128)
                return false;
        if (isAnimationChunk(type))
            return false;
        if (offset == 8 && (type != QByteArrayView("IHDR") || length != 13))
            return false;
        const auto* typeAndData = reinterpret_cast<const Bytef*>(bytes.data() + offset + 4);
        // The checksum covers type and data but not the length field, hence length + 4.
        const uLong crc = crc32(0, typeAndData, static_cast<uInt>(length + 4));
        if (crc != bigEndian32(bytes, offset + 8 + qsizetype(length)))
            return false;
        offset += 12 + qsizetype(length);
        if (type == QByteArrayView("IEND"))
            return length == 0 && offset == n;
        // Keeps the next length and type reads inside the buffer.
        if (n - offset < 12)
            return false;
    }
}

bool validPNG(QByteArrayView bytes)
{
    if (bytes.size() < kMinPngBytes || bytes.size() > kMaxPngBytes)
        return false;
    if (bytes.first(8) != QByteArrayView(kSignature, 8) || !staticPNGChunks(bytes))
        return false;
    // Shares the caller's memory without copying, so bytes must stay valid throughout.
    QByteArray copy = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    if (reader.imageCount() != 1)
        return false;
    const QSize size = reader.size();
    if (size.width() < 1 || size.width() > kMaxPngSide || size.height() < 1 || size.height() > kMaxPngSide
        || qint64(size.width()) * size.height() > kMaxPngPixels)
        return false;
    const QImage image = reader.read();
    return !image.isNull();
}

} // namespace tavlimo::host
