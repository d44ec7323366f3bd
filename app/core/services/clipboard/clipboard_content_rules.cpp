/*
 * Checks content by type before it is used: text by size and UTF-8 decoding, images by walking the
 * PNG chunk list without decoding pixels. Failures are thrown, so a normal return means the
 * content was accepted.
 */
#include "app/core/services/clipboard/clipboard_content_rules.h"

#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/utils/secret_bytes.h"

#include <QtEndian>

namespace tavlimo::clipboard {

namespace {

constexpr unsigned char kSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};

[[noreturn]] void refuse(const char* code) { throw StateError(QString::fromLatin1(code)); }

quint32 bigEndian32(QByteArrayView bytes, qsizetype offset)
{
    return qFromBigEndian<quint32>(bytes.data() + offset);
}

// The four type bytes of a chunk, which must be ASCII.
QByteArrayView chunkType(QByteArrayView bytes, qsizetype offset)
{
    const QByteArrayView type = bytes.sliced(offset, 4);
    for (char c : type)
        protocol::check(static_cast<unsigned char>(c) < 0x80, "invalid ASCII");
    return type;
}

void validateImage(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    if (n < kMinClipboardImageBytes || n > kMaxClipboardImageBytes || !isClipboardPng(bytes))
        refuse("clipboard_image_invalid");
    // IHDR must come first with its fixed 13 data bytes, which puts the width at offset 16 and the
    // height at 20.
    if (bigEndian32(bytes, 8) != 13 || bytes.sliced(12, 4) != QByteArrayView("IHDR"))
        refuse("clipboard_image_invalid");
    const quint32 width = bigEndian32(bytes, 16);
    const quint32 height = bigEndian32(bytes, 20);
    // Both limits are needed: 8192 by 1953 is 15,998,976 pixels and passes, 8192 by 1954 is
    // 16,007,168 and does not. The 64-bit product cannot overflow.
    if (width < 1 || width > kMaxClipboardImageSide || height < 1 || height > kMaxClipboardImageSide
        || quint64(width) * height > kMaxClipboardImagePixels)
        refuse("clipboard_image_limit");
    qsizetype p = 8;
    // Twelve bytes are the smallest chunk: length, type and CRC around empty data.
    while (n - p >= 12) {
        const quint64 length = bigEndian32(bytes, p);
        // Compared before it is added to the position, so a false length cannot carry the walk
        // past the end.
        if (length > quint64(n - p - 12))
            break;
        const QByteArrayView type = chunkType(bytes, p + 4);
        if (type == QByteArrayView("acTL"))
            refuse("clipboard_image_animated");
        p += qsizetype(length) + 12;
        if (type == QByteArrayView("IEND")) {
            // IEND must be empty and end the data exactly; trailing bytes are refused.
            if (length == 0 && p == n)
                return;
            break;
        }
    }
    refuse("clipboard_image_invalid");
}

} // namespace

bool isClipboardPng(QByteArrayView bytes)
{
    return bytes.size() >= 8 && bytes.first(8) == QByteArrayView(kSignature, 8);
}

void validateClipboardContent(const QString& contentType, QByteArrayView bytes)
{
    if (contentType == u"text") {
        if (bytes.size() > kMaxClipboardTextBytes)
            refuse("clipboard_text_limit");
        // Decoded just to prove that it is valid; the copy is wiped at once.
        QString text = protocol::decodeUtf8(bytes);
        wipeText(text);
        return;
    }
    if (contentType == u"image") {
        validateImage(bytes);
        return;
    }
    refuse("clipboard_image_invalid");
}

} // namespace tavlimo::clipboard
