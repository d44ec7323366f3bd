/*
 * Lets admission code use any key service through the AdmissionCrypto interface: each override
 * hands its arguments to the operation of the same name on the wrapped service and returns that
 * answer unchanged. The adapter keeps no keys and makes no decisions, so results and failures are
 * the service's own. Because the service type is a template parameter, it needs no common base
 * class; an operation with a missing name or an unsuitable signature stops the build where the
 * template is instantiated.
 */
#pragma once

#include "app/core/services/web_server/admission/admission_crypto.h"

namespace tavlimo {

// Binds admission to a key service with CryptoService's operation names (the application
// instantiates it with CryptoService).
template <typename KeyService> class ForwardingAdmissionCrypto final : public AdmissionCrypto {
public:
    // The service is borrowed, not owned, so it must outlive this adapter.
    explicit ForwardingAdmissionCrypto(KeyService& service)
        : service_(service)
    {
    }

    // The service's task is returned as it is, without a coroutine in between, so the caller
    // awaits the service's work directly.
    QCoro::Task<bool> ensureOwnKeys() override { return service_.ensureOwnKeys(); }
    std::optional<QString> getPublicKeyPem() const override { return service_.getPublicKeyPem(); }
    std::optional<QString> getSigningPublicKey() const override { return service_.getSigningPublicKey(); }
    std::optional<QString> getPublicKeyFingerprint() const override { return service_.getPublicKeyFingerprint(); }
    std::optional<QString> signData(const QString& text) const override { return service_.signData(text); }
    std::optional<QString> signBytes(const QByteArray& bytes) const override { return service_.signBytes(bytes); }
    bool verifyBytesWithKey(const QString& publicKey, const QByteArray& bytes, const QString& signature) const override
    {
        return service_.verifyBytesWithKey(publicKey, bytes, signature);
    }
    void storePeerPublicKey(const QString& deviceId, const QString& publicKey) override
    {
        service_.storePeerPublicKey(deviceId, publicKey);
    }
    void storePeerSigningKey(const QString& deviceId, const QString& signingKey) override
    {
        service_.storePeerSigningKey(deviceId, signingKey);
    }
    std::optional<QString> getPeerPublicKeyPem(const QString& deviceId) const override
    {
        return service_.getPeerPublicKeyPem(deviceId);
    }
    std::optional<QString> getPeerSigningKey(const QString& deviceId) const override
    {
        return service_.getPeerSigningKey(deviceId);
    }
    // An absent pin is passed on as nullopt and not turned into an empty string, which leaves its
    // meaning to the service.
    void revertPeerKeysToPinned(const QString& deviceId, const std::optional<QString>& pinnedPublicKey,
        const std::optional<QString>& pinnedSigningKey) override
    {
        service_.revertPeerKeysToPinned(deviceId, pinnedPublicKey, pinnedSigningKey);
    }

private:
    KeyService& service_;
};

} // namespace tavlimo
