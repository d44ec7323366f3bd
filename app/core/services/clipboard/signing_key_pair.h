#pragma once

#include "app/core/utils/guarded_bytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace tavlimo::clipboard {

// An Ed25519 key pair: the device identity's (events, deletions, request proofs) or the
// account's certificate issuer. The secret key lives in libsodium's guarded memory until
// dispose(); the seed it came from is not kept.
class SigningKeyPair {
public:
    static constexpr qsizetype kSeedLength = 32;
    static constexpr qsizetype kPublicKeyLength = 32;
    static constexpr qsizetype kSignatureLength = 64;

    // Raises CryptoError unless the seed has 32 bytes. The seed passes through a guarded copy.
    static std::unique_ptr<SigningKeyPair> fromSeed(QByteArrayView seed);
    // The same from a seed that already lives in guarded memory.
    static std::unique_ptr<SigningKeyPair> fromSeed(const GuardedBytes& seed);

    SigningKeyPair(const SigningKeyPair&) = delete;
    SigningKeyPair& operator=(const SigningKeyPair&) = delete;

    const QByteArray& publicKey() const { return publicKey_; }
    // Unpadded base64url of the public key (43 characters), as protocol objects carry it.
    QString publicKeyText() const;

    // The 64-byte detached signature; raises StateError after dispose().
    QByteArray sign(QByteArrayView message) const;

    // Releases the secret key (libsodium zeroes it). The pair signs nothing afterwards.
    void dispose() { secretKey_.reset(); }
    bool isDisposed() const { return !secretKey_; }

private:
    SigningKeyPair(QByteArray publicKey, std::unique_ptr<GuardedBytes> secretKey);

    QByteArray publicKey_;
    std::unique_ptr<GuardedBytes> secretKey_;
};

} // namespace tavlimo::clipboard
