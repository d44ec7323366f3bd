#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

namespace tavlimo {

// The crypto operations the envelope path needs from this device's keys. The production
// implementation forwards to CryptoService; tests give each simulated device its own keys.
class EnvelopeCrypto {
public:
    struct Sealed {
        QString ciphertext; // standard Base64 of the crypto_box output
        QString iv;         // standard Base64 of the 24-byte box nonce
    };
    virtual ~EnvelopeCrypto() = default;
    // Standard Base64 of this device's 32-byte X25519 public key, or empty when none is loaded.
    virtual QString getPublicKeyPem() const = 0;
    virtual std::optional<Sealed> encryptMessageWithPeerKey(const QString& peerPublicKey, const QString& plaintext) const = 0;
    virtual std::optional<QString> decryptMessageWithPeerKey(const QString& peerPublicKey, const QString& ciphertext,
                                                             const QString& iv) const = 0;
    // Standard Base64 of a 64-byte Ed25519 detached signature, or nullopt when this device cannot sign.
    virtual std::optional<QString> signBytes(const QByteArray& bytes) const = 0;
    virtual bool verifyTextWithKey(const QString& publicKey, const QString& text, const QString& signature) const = 0;
};

} // namespace tavlimo
