/*
 * Lets admission code use any device store through the AdmissionTrustStore interface. Most calls
 * go straight to the store's operation of the same name, while two lookups translate the store's
 * device records into the plain key and id types admission works with, so admission never handles
 * a record itself. Nothing is cached here: each call asks the store again.
 */
#pragma once

#include "app/core/services/web_server/admission/admission_trust_store.h"

namespace tavlimo {

// Binds admission to a trust store with TrustedDeviceService's operation names and TrustedDevice
// records (the application instantiates it with TrustedDeviceService).
template <typename Store> class ForwardingAdmissionTrustStore final : public AdmissionTrustStore {
public:
    // The store is borrowed and must outlive this adapter.
    explicit ForwardingAdmissionTrustStore(Store& store)
        : store_(store)
    {
    }

    QCoro::Task<> ensureLoaded() override { return store_.ensureLoaded(); }
    bool isTrusted(const QString& deviceId) const override { return store_.isTrusted(deviceId); }
    std::optional<PinnedKeys> pinnedKeysOf(const QString& deviceId) const override
    {
        const auto record = store_.getTrustedDevice(deviceId);
        if (!record)
            return std::nullopt;
        // A record without a signing key gives an empty string here, not nullopt, so readers of
        // PinnedKeys must treat empty as "no key pinned". An unknown device differs from that: it
        // yields no PinnedKeys at all.
        return PinnedKeys { record->publicKey(), record->signingPublicKey().value_or(QString()),
            record->isAccountTrustedOnly() };
    }
    QStringList trustedDeviceIds() const override
    {
        QStringList ids;
        for (const auto& record : store_.getTrustedDevices())
            ids << record.deviceId();
        return ids;
    }
    QString generateChallenge() override { return store_.generateChallenge(); }
    bool verifyDeviceIdentity(
        const QString& deviceId, const QString& challenge, const QString& signature) const override
    {
        return store_.verifyDeviceIdentity(deviceId, challenge, signature);
    }
    QCoro::Task<> updateLastConnected(QString deviceId, std::optional<QString> ipAddress) override
    {
        return store_.updateLastConnected(std::move(deviceId), std::move(ipAddress));
    }
    // This is a plain function returning a task, so its own parameters are gone once it returns.
    // The store's operation has to take the moved strings by value if it uses them after its first
    // suspension; the same holds for updateLastConnected.
    QCoro::Task<bool> trustDevice(QString deviceId, QString deviceName, QString deviceType, QString publicKey,
        std::optional<QString> signingPublicKey, QString trustSource, std::optional<QString> accountId,
        std::optional<QString> ipAddress) override
    {
        return store_.trustDevice(std::move(deviceId), std::move(deviceName), std::move(deviceType),
            std::move(publicKey), std::move(signingPublicKey), std::move(trustSource), std::move(accountId),
            std::move(ipAddress));
    }

private:
    Store& store_;
};

} // namespace tavlimo
