#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tavlimo::clipboard {

// SHA-256 and constant-time comparison through libsodium. Construction checks, with published
// vectors, that SHA-256, HMAC-SHA256 (libsodium) and HKDF-SHA256 (OpenSSL) all work on this
// machine: clipboard sync does not start without them, and there is no fallback.
class ClipboardNativeHash {
public:
    static constexpr qsizetype kDigestLength = 32;

    // Raises UnsupportedPlatformError when a self-check fails.
    ClipboardNativeHash();

    QByteArray sha256(QByteArrayView bytes) const;
    // False at once for different lengths; otherwise the same time whatever the contents.
    bool equal(const QByteArray& a, const QByteArray& b) const;
};

} // namespace tavlimo::clipboard
