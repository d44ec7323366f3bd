#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

// A text encrypted to a peer: all three members are standard Base64; iv repeats nonce for the
// peers that read the nonce under that name.
struct PeerEncryptedText {
    QString ciphertext;
    QString nonce;
    QString iv;
};

// What the LAN server needs of this device's key service, admission and envelopes alike:
// CryptoService in the application; tests give each simulated device real libsodium keys of its
// own, so that two devices can talk in one process.
class PeerCrypto {
public:
    virtual ~PeerCrypto() = default;

    // The own key pairs are held, loaded or (after a confirmed miss only) made; false when they
    // cannot be had now, as while the keychain cannot be read.
    virtual QCoro::Task<bool> ensureOwnKeys() = 0;

    // Standard Base64 of this device's 32-byte X25519 public key, or none while none is loaded.
    virtual std::optional<QString> getPublicKeyPem() const = 0;
    virtual std::optional<QString> getSigningPublicKey() const = 0;
    virtual std::optional<QString> getPublicKeyFingerprint() const = 0;
    virtual std::optional<QString> signData(const QString& text) const = 0;
    // Standard Base64 of a 64-byte Ed25519 detached signature, or none when this device cannot sign.
    virtual std::optional<QString> signBytes(const QByteArray& bytes) const = 0;
    virtual bool verifyBytesWithKey(
        const QString& publicKey, const QByteArray& bytes, const QString& signature) const = 0;
    virtual bool verifyTextWithKey(const QString& publicKey, const QString& text, const QString& signature) const = 0;

    virtual std::optional<PeerEncryptedText> encryptMessageWithPeerKey(
        const QString& peerPublicKey, const QString& plaintext) const = 0;
    virtual std::optional<QString> decryptMessageWithPeerKey(
        const QString& peerPublicKey, const QString& ciphertext, const QString& nonce) const = 0;

    virtual void storePeerPublicKey(const QString& deviceId, const QString& publicKey) = 0;
    virtual void storePeerSigningKey(const QString& deviceId, const QString& signingKey) = 0;
    virtual std::optional<QString> getPeerPublicKeyPem(const QString& deviceId) const = 0;
    virtual std::optional<QString> getPeerSigningKey(const QString& deviceId) const = 0;
    // Back to the keys pinned in the device's trusted record; none for each without one.
    virtual void revertPeerKeysToPinned(const QString& deviceId, const std::optional<QString>& pinnedPublicKey,
        const std::optional<QString>& pinnedSigningKey)
        = 0;
};

} // namespace tavlimo
