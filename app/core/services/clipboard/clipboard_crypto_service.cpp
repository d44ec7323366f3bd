/*
 * Gives clipboard sync its random values, hashes, authenticated encryption and signatures on top
 * of libsodium, which must be initialised before these methods run. JSON objects pass through
 * protocol::jcsBytes before they are hashed, signed or bound as associated data, so both ends must
 * arrive at the same bytes. The encrypt and decrypt overloads that take a plain key view copy the
 * key into GuardedBytes and hand over to the overloads that do the cipher work. Failures there
 * surface as CryptoError, never as an empty result.
 */
#include "app/core/services/clipboard/clipboard_crypto_service.h"

#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/signing_key_pair.h"
#include "app/core/utils/sodium_args.h"

#include <sodium.h>

namespace tavlimo::clipboard {

namespace {

// libsodium receives key and nonce as bare pointers without lengths, so a short buffer would be
// read past its end. The key comes as a length because callers hold it either as a view or as
// GuardedBytes.
void requireSizes(std::size_t keyLength, QByteArrayView nonce)
{
    if (keyLength != static_cast<std::size_t>(ClipboardCryptoService::kKeyLength))
        throw CryptoError(QStringLiteral("XChaCha20-Poly1305 key must be 32 bytes"));
    if (nonce.size() != ClipboardCryptoService::kNonceLength)
        throw CryptoError(QStringLiteral("XChaCha20-Poly1305 nonce must be 24 bytes"));
}

} // namespace

ClipboardCryptoService::ClipboardCryptoService(ClipboardNativeHash hash)
    : hash_(hash)
{
}

QByteArray ClipboardCryptoService::random(qsizetype count) const
{
    QByteArray bytes(count, Qt::Uninitialized);
    randombytes_buf(sodium_args::out(bytes), static_cast<size_t>(count));
    return bytes;
}

// The count is in random bytes before encoding, so the returned text is longer than count.
QString ClipboardCryptoService::randomId(qsizetype count) const { return protocol::b64(random(count)); }

QString ClipboardCryptoService::hash(QByteArrayView bytes) const { return protocol::b64(sha256(bytes)); }

QString ClipboardCryptoService::hashObject(const Json& object) const { return hash(protocol::jcsBytes(object)); }

QByteArray ClipboardCryptoService::encrypt(QByteArrayView message, QByteArrayView key, QByteArrayView nonce,
                                           const Json& associatedData) const
{
    // Checked before the copy, so a key of the wrong length never reaches GuardedBytes.
    requireSizes(static_cast<std::size_t>(key.size()), nonce);
    const auto guarded = GuardedBytes::copyOf(key.data(), static_cast<std::size_t>(key.size()));
    return encrypt(message, *guarded, nonce, protocol::jcsBytes(associatedData));
}

QByteArray ClipboardCryptoService::decrypt(QByteArrayView ciphertext, QByteArrayView key, QByteArrayView nonce,
                                           const Json& associatedData) const
{
    requireSizes(static_cast<std::size_t>(key.size()), nonce);
    const auto guarded = GuardedBytes::copyOf(key.data(), static_cast<std::size_t>(key.size()));
    return decrypt(ciphertext, *guarded, nonce, protocol::jcsBytes(associatedData));
}

// The nonce is neither generated here nor included in the result: the caller must store it for
// decryption and must not use it twice with the same key.
QByteArray ClipboardCryptoService::encrypt(QByteArrayView message, const GuardedBytes& key, QByteArrayView nonce,
                                           QByteArrayView associatedData) const
{
    requireSizes(key.size(), nonce);
    // The tag follows the encrypted bytes: a 100-byte message gives 116 bytes, and an empty one
    // gives the 16-byte tag alone.
    QByteArray ciphertext(message.size() + kTagLength, Qt::Uninitialized);
    const int result = key.read([&](const unsigned char* keyBytes) {
        return crypto_aead_xchacha20poly1305_ietf_encrypt(
            sodium_args::out(ciphertext), nullptr, sodium_args::in(message),
            static_cast<unsigned long long>(message.size()), sodium_args::in(associatedData),
            static_cast<unsigned long long>(associatedData.size()), nullptr, sodium_args::in(nonce), keyBytes);
    });
    if (result != 0)
        throw CryptoError(QStringLiteral("XChaCha20-Poly1305 encryption failed"));
    return ciphertext;
}

QByteArray ClipboardCryptoService::decrypt(QByteArrayView ciphertext, const GuardedBytes& key, QByteArrayView nonce,
                                           QByteArrayView associatedData) const
{
    requireSizes(key.size(), nonce);
    // Keeps the subtraction below from going negative: 10 bytes would give a size of -6. Exactly
    // 16 bytes pass and can decrypt to an empty message.
    if (ciphertext.size() < kTagLength)
        throw CryptoError(QStringLiteral("XChaCha20-Poly1305 ciphertext too short"));
    QByteArray plaintext(ciphertext.size() - kTagLength, Qt::Uninitialized);
    const int result = key.read([&](const unsigned char* keyBytes) {
        return crypto_aead_xchacha20poly1305_ietf_decrypt(
            sodium_args::out(plaintext), nullptr, nullptr, sodium_args::in(ciphertext),
            static_cast<unsigned long long>(ciphertext.size()), sodium_args::in(associatedData),
            static_cast<unsigned long long>(associatedData.size()), sodium_args::in(nonce), keyBytes);
    });
    // A wrong key, nonce or associated data and altered ciphertext all end here, with no way to
    // tell them apart.
    if (result != 0) {
        // Wiped before the throw releases the buffer, so its contents do not linger in freed
        // memory.
        sodium_memzero(sodium_args::out(plaintext), static_cast<size_t>(plaintext.size()));
        throw CryptoError(QStringLiteral("XChaCha20-Poly1305 authentication failed"));
    }
    return plaintext;
}

Json ClipboardCryptoService::sign(const Json& object, const SigningKeyPair& keys) const
{
    const QByteArray message = protocol::jcsBytes(object);
    return Json {{"payload", protocol::clone(object)},
                 {"signature", protocol::b64(keys.sign(message)).toStdString()}};
}

// The key comes from the caller, not from the signed object, so success shows only that the holder
// of that key signed this payload.
void ClipboardCryptoService::verifySigned(const Json& signedObject, const QString& publicKey) const
{
    protocol::fields(signedObject, "payload,signature");
    // Rebuilt from the payload just as sign() built it; a change to the serialisation on one side
    // alone would make genuine signatures fail.
    const QByteArray message = protocol::jcsBytes(signedObject.at("payload"));
    // The verify call takes no length for signature or key, so the expected lengths are passed
    // when decoding.
    const QByteArray signature = protocol::bin(signedObject.at("signature"), SigningKeyPair::kSignatureLength);
    const QByteArray key = protocol::bin(Json(publicKey.toStdString()), SigningKeyPair::kPublicKeyLength);
    const bool valid = crypto_sign_verify_detached(sodium_args::in(signature), sodium_args::in(message),
                                                   static_cast<unsigned long long>(message.size()), sodium_args::in(key))
        == 0;
    protocol::check(valid, "invalid signature");
}

} // namespace tavlimo::clipboard
