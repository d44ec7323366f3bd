/*
 * Makes PNG bytes in two ways: Qt encodes a real image, or chunks are joined by hand, so that a
 * header can claim a size with no pixels behind it. pngChunk() adds the length and checksum for
 * the hand-made parts, and its result can also be spliced into an existing file.
 */
#include "tests/support/png_fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

#include <zlib.h>

namespace tavlimo::test {

namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
// Signature 8, then length, type and CRC at 4 bytes each, then 13 bytes of header data: the chunk
// after the header starts at offset 33.
constexpr qsizetype kHeaderEnd = 8 + 12 + 13;

QByteArray bigEndian(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

} // namespace

QByteArray testPng(int width, int height)
{
    QImage image(width, height, QImage::Format_Mono);
    image.fill(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// `type` must be four bytes. The length counts `data` alone, so an empty chunk such as IEND has
// length 0 and takes 12 bytes.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    const QByteArray body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()));
    return bigEndian(static_cast<quint32>(data.size())) + body + bigEndian(static_cast<quint32>(crc));
}

QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // The 5 is needed because the literal contains zero bytes, at which a plain C string would
    // end. With two 4-byte sizes this makes the 13 bytes of header data.
    const QByteArray header = bigEndian(width) + bigEndian(height) + QByteArray("\x01\x00\x00\x00\x00", 5);
    return QByteArray(kSignature, 8) + pngChunk("IHDR", header) + pngChunk("IEND", {});
}

QByteArray withChunkAfterHeader(const QByteArray& png, const QByteArray& chunk)
{
    // The fixed offset holds because a PNG begins with its header chunk. Input shorter than 33
    // bytes simply gets the chunk at its end.
    return png.left(kHeaderEnd) + chunk + png.mid(kHeaderEnd);
}

} // namespace tavlimo::test
