#pragma once

#include "app/core/services/account/zk/kdf_params.h"
#include "app/core/services/account/zk/zk_kdf_exception.h"
#include "app/core/utils/secret_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QCoroTask>

#include <cstddef>

// The key derivation of the zero-knowledge sign-in. The password becomes a 32-byte master key
// (Argon2id); the master key gives the authentication hash that the account service sees and the
// key-encryption key that never leaves the device; the KEK wraps the account's user key into the
// protected user key that the service stores. Every secret is returned in a buffer the caller
// owns and wipes; nothing is kept here.
namespace tavlimo {

inline constexpr std::size_t kZkKeyLength = 32;

// The password's UTF-8 in Unicode normalisation form C, nothing else changed (no trimming, no
// case folding), so that the same password typed on two keyboards derives the same keys.
SecretBytes normalizePassword(const QString& password);

// Validates the parameters, then checks the salt (16 to 32 bytes, else "bad_salt"), then runs
// Argon2id. Slow by design: the event loop calls deriveMasterKeyAsync instead.
SecretBytes deriveMasterKey(const QString& password, QByteArrayView salt, const KdfParams& params);
// The same in a short-lived worker thread, on copies of the arguments.
QCoro::Task<SecretBytes> deriveMasterKeyAsync(const QString& password, QByteArray salt, KdfParams params);

SecretBytes deriveAuthHash(const SecretBytes& masterKey);
SecretBytes deriveKek(const SecretBytes& masterKey);
// HKDF-SHA256 without salt, 32 bytes out; the info is the UTF-8 of `info`.
SecretBytes zkHkdf(QByteArrayView inputKeyMaterial, QByteArrayView info);

// "1." + padded standard Base64 of nonce (12) ‖ ciphertext (32) ‖ tag (16). "bad_key_length"
// unless both keys hold 32 bytes.
QString wrapUserKey(const SecretBytes& kek, const SecretBytes& userKey);
// The 32-byte user key; "bad_envelope" for any fault of the text or a key that does not open it.
SecretBytes unwrapUserKey(const SecretBytes& kek, const QString& protectedUserKey);

// Only the canonical padded standard form; "bad_base64" otherwise. The empty text is zero bytes.
QByteArray decodeStdBase64Strict(const QString& text);

// Bytes from the process's secure random generator.
SecretBytes zkRandomBytes(std::size_t count);

} // namespace tavlimo
