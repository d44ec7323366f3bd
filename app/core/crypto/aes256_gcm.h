#pragma once

#include "app/core/utils/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <optional>

namespace tavlimo::crypto {

inline constexpr std::size_t kAes256GcmKeyLength = 32;
inline constexpr std::size_t kAes256GcmTagLength = 16;

// AES-256-GCM (NIST SP 800-38D) over OpenSSL 3 with a 128-bit tag. The sealed form is the
// ciphertext followed by the tag. Both refuse (nullopt) a key of another length than 32 bytes or
// an empty nonce; opening also refuses a tag that does not verify. CryptoFailure only when the
// library itself fails.
std::optional<QByteArray> aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData,
                                        QByteArrayView plaintext);
std::optional<SecretBytes> aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData,
                                         QByteArrayView sealed);

} // namespace tavlimo::crypto
