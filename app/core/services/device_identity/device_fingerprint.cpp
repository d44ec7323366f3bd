/*
 * Turns an id of any length into a label of fixed length by hashing it and spelling the digest's
 * leading bits as letters.
 */
#include "app/core/services/device_identity/device_fingerprint.h"

#include "app/core/utils/unicode_text.h"

#include <sodium.h>

namespace tavlimo {

QString DeviceFingerprint::shortId(const QString& id)
{
    const QString trimmed = unicode_text::trimWhiteSpace(id);
    if (trimmed.isEmpty())
        return QString();
    const QByteArray utf8 = trimmed.toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(
        digest, reinterpret_cast<const unsigned char*>(utf8.constData()), static_cast<unsigned long long>(utf8.size()));

    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString result;
    quint32 buffer = 0;
    int bits = 0;
    for (unsigned char byte : digest) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        // The first byte gives one letter and leaves 3 bits; the second makes 11, giving two
        // letters and leaving 1. The seventh letter falls within the fifth byte.
        while (bits >= 5) {
            bits -= 5;
            result.append(QLatin1Char(alphabet[(buffer >> bits) & 0x1f]));
            if (result.size() == 7)
                return result;
        }
    }
    return result;
}

} // namespace tavlimo
