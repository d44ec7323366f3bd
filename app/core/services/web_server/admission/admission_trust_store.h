#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

// The keys pinned in a trusted-device record; empty texts mean "not pinned".
struct PinnedKeys {
    QString publicKey;
    QString signingPublicKey;
    // Trusted only as a device of the signed-in account: the record holds while the device
    // proves the account's membership again on each connection, never by its key alone.
    bool accountOnly = false;
};

// What admission needs of the trusted-device store: TrustedDeviceService in the application, an
// in-memory store in the admission tests.
class AdmissionTrustStore {
public:
    virtual ~AdmissionTrustStore() = default;

    virtual QCoro::Task<> ensureLoaded() = 0;
    virtual bool isTrusted(const QString& deviceId) const = 0;
    // The pinned keys of the record, or none when the id has no record.
    virtual std::optional<PinnedKeys> pinnedKeysOf(const QString& deviceId) const = 0;
    virtual QStringList trustedDeviceIds() const = 0;
    virtual QString generateChallenge() const = 0;
    virtual bool verifyDeviceIdentity(
        const QString& deviceId, const QString& challenge, const QString& signature) const = 0;
    virtual QCoro::Task<> updateLastConnected(QString deviceId, std::optional<QString> ipAddress) = 0;
    virtual QCoro::Task<bool> trustDevice(QString deviceId, QString deviceName, QString deviceType, QString publicKey,
        std::optional<QString> signingPublicKey, QString trustSource, std::optional<QString> accountId,
        std::optional<QString> ipAddress)
        = 0;
};

} // namespace tavlimo
