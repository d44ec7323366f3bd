/*
 * Makes version 4 UUIDs from libsodium random bytes: randomBytes() fills the buffer, v4Compact()
 * stamps the fixed bits and writes hex, and v4() adds the dashes.
 */
#include "app/core/utils/uuid.h"

#include <sodium.h>

namespace tavlimo::uuid {

QByteArray randomBytes(qsizetype count)
{
    static const bool ready = sodium_init() >= 0;
    Q_UNUSED(ready);
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0)
        randombytes_buf(bytes.data(), static_cast<size_t>(count));
    return bytes;
}

QString v4Compact()
{
    QByteArray bytes = randomBytes(16);
    // The high half of byte 6 becomes the version: 0xa7 turns into 0x47.
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 become the variant 10: 0xe5 turns into 0xa5.
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    return QString::fromLatin1(bytes.toHex());
}

QString v4()
{
    const QString hex = v4Compact();
    return hex.left(8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-')
        + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20);
}

} // namespace tavlimo::uuid
