#pragma once
#include "app/core/services/web_server/messaging/envelope_crypto.h"
#include "tests/support/admission_fakes.h"

namespace tavlimo::test {

// One simulated device's X25519 and Ed25519 keys, with the envelope operations over them, so
// tests can run two devices in one process with real libsodium.
class SodiumEnvelopeCrypto final : public EnvelopeCrypto {
public:
    SodiumEnvelopeCrypto();
    QString getPublicKeyPem() const override { return keys_.boxPublicBase64(); }
    QString signingPublicKey() const { return keys_.signPublicBase64(); }
    std::optional<Sealed> encryptMessageWithPeerKey(const QString& peerPublicKey, const QString& plaintext) const override;
    std::optional<QString> decryptMessageWithPeerKey(const QString& peerPublicKey, const QString& ciphertext,
                                                     const QString& iv) const override;
    std::optional<QString> signBytes(const QByteArray& bytes) const override { return keys_.sign(bytes); }
    bool verifyTextWithKey(const QString& publicKey, const QString& text, const QString& signature) const override
    {
        return TestKeyPair::verify(publicKey, text.toUtf8(), signature);
    }

private:
    TestKeyPair keys_;
};

} // namespace tavlimo::test
