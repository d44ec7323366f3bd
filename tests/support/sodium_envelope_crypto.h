#pragma once
#include "app/core/services/web_server/envelope_crypto.h"

#include <QByteArray>

namespace tavlimo::test {

// One simulated device's X25519 and Ed25519 keys, with the envelope operations over them, so
// tests can run two devices in one process with real libsodium.
class SodiumEnvelopeCrypto final : public EnvelopeCrypto {
public:
    SodiumEnvelopeCrypto();
    // Uses the given raw keys: X25519 public and secret, Ed25519 public and 64-byte secret.
    SodiumEnvelopeCrypto(QByteArray boxPublic, QByteArray boxSecret, QByteArray signPublic, QByteArray signSecret);
    QString getPublicKeyPem() const override;
    QString signingPublicKey() const;
    std::optional<Sealed> encryptMessageWithPeerKey(const QString& peerPublicKey, const QString& plaintext) const override;
    std::optional<QString> decryptMessageWithPeerKey(const QString& peerPublicKey, const QString& ciphertext,
                                                     const QString& iv) const override;
    std::optional<QString> signBytes(const QByteArray& bytes) const override;
    bool verifyTextWithKey(const QString& publicKey, const QString& text, const QString& signature) const override;

private:
    QByteArray boxPublic_, boxSecret_, signPublic_, signSecret_;
};

} // namespace tavlimo::test
