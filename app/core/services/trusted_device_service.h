#pragma once

#include "app/core/models/trusted_device.h"
#include "app/core/services/web_server/admission/admission_trust_store.h"
#include "app/core/utils/logger.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <vector>

namespace tavlimo {

class Clock;
class CryptoService;
class PreferenceStore;

// The devices that may connect again without a code: one record per device id with its pinned
// keys and why it is trusted ("manual" after a code, "account" after same-account proof).
// Kept in the preference store; every change is saved and then published, newest first.
// Admission reads it through AdmissionTrustStore, where its tests put an in-memory store.
class TrustedDeviceService : public QObject, public AdmissionTrustStore {
    Q_OBJECT
public:
    static inline const QString kStorageKey = QStringLiteral("tavlimo_trusted_devices");

    // Loads the stored records at once.
    TrustedDeviceService(
        PreferenceStore& preferences, CryptoService& crypto, const Clock& clock, QObject* parent = nullptr);

    static TrustedDeviceService& instance();

    // The one load from the preference store; already done when the constructor returns.
    QCoro::Task<> ensureLoaded() override;

    bool isTrusted(const QString& deviceId) const override;
    std::optional<TrustedDevice> getTrustedDevice(const QString& deviceId) const;
    // All records, newest trustedAt first.
    QList<TrustedDevice> getTrustedDevices() const;
    std::optional<PinnedKeys> pinnedKeysOf(const QString& deviceId) const override;
    QStringList trustedDeviceIds() const override;

    QCoro::Task<bool> trustDevice(QString deviceId, QString deviceName, QString deviceType, QString publicKey,
        std::optional<QString> signingPublicKey, QString trustSource = TrustedDevice::kSourceManual,
        std::optional<QString> accountId = std::nullopt, std::optional<QString> ipAddress = std::nullopt) override;
    QCoro::Task<> updateLastConnected(QString deviceId, std::optional<QString> ipAddress) override;

    // "challenge_" and 32 random bytes in padded URL-safe Base64.
    QString generateChallenge() const override;
    bool verifyDeviceIdentity(
        const QString& deviceId, const QString& challenge, const QString& signature) const override;

    QCoro::Task<bool> removeTrust(QString deviceId);
    QCoro::Task<> revokeAllTrusts();
    // Deletes or downgrades the account-sourced trusts of `accountId` (of every account when
    // null); the number of records affected.
    QCoro::Task<int> removeAccountTrusts(std::optional<QString> accountId);

    // The first 16 characters of the URL-safe Base64 of SHA-256 over the key's text.
    static QString trustFingerprint(const QString& publicKey);

signals:
    void trustedDevicesStream(const QList<tavlimo::TrustedDevice>& devices);

private:
    void load();
    // False (and logged) when the preference store refused the write.
    bool save();
    void emitChange();
    std::vector<TrustedDevice>::iterator find(const QString& deviceId);
    std::vector<TrustedDevice>::const_iterator find(const QString& deviceId) const;
    void put(const TrustedDevice& device);

    PreferenceStore& preferences_;
    CryptoService& crypto_;
    const Clock& clock_;
    Logger logger_ { QStringLiteral("TrustedDeviceService") };
    // Insertion order is the stored order; a replaced record keeps its place.
    std::vector<TrustedDevice> devices_;
};

} // namespace tavlimo
