/*
 * Declares the EnvelopeCrypto implementation that is backed by CryptoService and holds nothing but
 * a reference to it.
 */
#pragma once
#include "app/core/services/web_server/messaging/envelope_crypto.h"

namespace tavlimo {

// A forward declaration is enough because the header only names a reference; the source file
// includes the full type.
class CryptoService;

// The envelope path on this device's own keys: every call goes to CryptoService.
class CryptoServiceEnvelopeCrypto final : public EnvelopeCrypto {
public:
    explicit CryptoServiceEnvelopeCrypto(CryptoService& crypto);

    QString getPublicKeyPem() const override;
    std::optional<Sealed> encryptMessageWithPeerKey(const QString& peerPublicKey, const QString& plaintext) const override;
    std::optional<QString> decryptMessageWithPeerKey(const QString& peerPublicKey, const QString& ciphertext,
                                                     const QString& iv) const override;
    std::optional<QString> signBytes(const QByteArray& bytes) const override;
    bool verifyTextWithKey(const QString& publicKey, const QString& text, const QString& signature) const override;

private:
    // Not owned: the service must outlive this object, and the reference cannot be rebound.
    CryptoService& crypto_;
};

} // namespace tavlimo
