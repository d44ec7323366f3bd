#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

// What admission and the handshake handling need of this device's key service: CryptoService in
// the application; the admission tests give each simulated device real libsodium keys of its own.
class AdmissionCrypto {
public:
    virtual ~AdmissionCrypto() = default;

    // The own key pairs are held, loaded or (after a confirmed miss only) made; false when they
    // cannot be had now, as while the keychain cannot be read.
    virtual QCoro::Task<bool> ensureOwnKeys() = 0;

    virtual std::optional<QString> getPublicKeyPem() const = 0;
    virtual std::optional<QString> getSigningPublicKey() const = 0;
    virtual std::optional<QString> getPublicKeyFingerprint() const = 0;
    virtual std::optional<QString> signData(const QString& text) const = 0;
    virtual std::optional<QString> signBytes(const QByteArray& bytes) const = 0;
    virtual bool verifyBytesWithKey(
        const QString& publicKey, const QByteArray& bytes, const QString& signature) const = 0;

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
