#pragma once

#include "app/core/utils/secret_bytes.h"

#include <QByteArrayView>

#include <cstddef>

namespace tavlimo::crypto {

// HKDF with HMAC-SHA256 (RFC 5869) over OpenSSL 3. An empty salt stands for 32 zero bytes, as
// the RFC prescribes for an absent one. Raise CryptoFailure only when the library fails or the
// output length exceeds 255 × 32 bytes.
SecretBytes hkdfSha256(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info,
                       std::size_t length);

// The two steps on their own: the 32-byte pseudorandom key, and its expansion.
SecretBytes hkdfSha256Extract(QByteArrayView salt, QByteArrayView inputKeyMaterial);
SecretBytes hkdfSha256Expand(QByteArrayView pseudorandomKey, QByteArrayView info, std::size_t length);

} // namespace tavlimo::crypto
