/*
 * Derives an Ed25519 key pair from a seed with libsodium and signs messages with it. Both
 * fromSeed() overloads end in the one that takes guarded memory, and the secret key stays in
 * GuardedBytes, reached only inside read() and write() callbacks.
 */
#include "app/core/services/clipboard/signing_key_pair.h"

#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/utils/sodium_args.h"

#include <sodium.h>

namespace tavlimo::clipboard {

SigningKeyPair::SigningKeyPair(QByteArray publicKey, std::unique_ptr<GuardedBytes> secretKey)
    : publicKey_(std::move(publicKey))
    , secretKey_(std::move(secretKey))
{
}

// Copies the seed into guarded memory and continues with the other overload; the caller's own
// buffer is left untouched and remains the caller's to wipe.
std::unique_ptr<SigningKeyPair> SigningKeyPair::fromSeed(QByteArrayView seed)
{
    if (seed.size() != kSeedLength)
        throw CryptoError(QStringLiteral("Ed25519 seed must be 32 bytes"));
    const auto guarded = GuardedBytes::copyOf(seed.data(), static_cast<std::size_t>(seed.size()));
    return fromSeed(*guarded);
}

std::unique_ptr<SigningKeyPair> SigningKeyPair::fromSeed(const GuardedBytes& seed)
{
    if (seed.size() != static_cast<std::size_t>(kSeedLength))
        throw CryptoError(QStringLiteral("Ed25519 seed must be 32 bytes"));
    QByteArray publicKey(kPublicKeyLength, Qt::Uninitialized);
    auto secretKey = std::make_unique<GuardedBytes>(crypto_sign_SECRETKEYBYTES);
    // Seed and secret key are both open only while the nested callbacks run, so neither pointer
    // may be kept. libsodium's result passes out through both, and 0 means success.
    const int result = seed.read([&](const unsigned char* seedBytes) {
        return secretKey->write([&](unsigned char* secret) {
            return crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(publicKey.data()), secret, seedBytes);
        });
    });
    if (result != 0)
        throw CryptoError(QStringLiteral("Ed25519 key pair from seed failed"));
    return std::unique_ptr<SigningKeyPair>(new SigningKeyPair(std::move(publicKey), std::move(secretKey)));
}

QString SigningKeyPair::publicKeyText() const { return protocol::b64(publicKey_); }

QByteArray SigningKeyPair::sign(QByteArrayView message) const
{
    // Without a secret key there is nothing to sign with, while publicKeyText() does not depend on
    // it.
    if (!secretKey_)
        throw StateError(QStringLiteral("Signing key disposed"));
    QByteArray signature(kSignatureLength, Qt::Uninitialized);
    const int result = secretKey_->read([&](const unsigned char* secret) {
        // The length output is null because a detached Ed25519 signature has a fixed size, which
        // the buffer already has.
        return crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr, sodium_args::in(message),
                                    static_cast<unsigned long long>(message.size()), secret);
    });
    if (result != 0)
        throw CryptoError(QStringLiteral("Ed25519 signing failed"));
    return signature;
}

} // namespace tavlimo::clipboard
