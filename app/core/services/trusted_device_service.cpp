#include "app/core/services/trusted_device_service.h"

#include "app/core/platform/preference_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/uuid.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace tavlimo {

namespace {

QString sourceSet(const QStringList& sources)
{
    return QLatin1Char('{') + sources.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

TrustedDeviceService::TrustedDeviceService(
    PreferenceStore& preferences, CryptoService& crypto, const Clock& clock, QObject* parent)
    : QObject(parent)
    , preferences_(preferences)
    , crypto_(crypto)
    , clock_(clock)
{
    load();
}

TrustedDeviceService& TrustedDeviceService::instance()
{
    static TrustedDeviceService service(PreferenceStore::instance(), CryptoService::instance(), Clock::system());
    return service;
}

QCoro::Task<> TrustedDeviceService::ensureLoaded() { co_return; }

std::vector<TrustedDevice>::iterator TrustedDeviceService::find(const QString& deviceId)
{
    return std::find_if(
        devices_.begin(), devices_.end(), [&](const TrustedDevice& device) { return device.deviceId() == deviceId; });
}

std::vector<TrustedDevice>::const_iterator TrustedDeviceService::find(const QString& deviceId) const
{
    return std::find_if(
        devices_.begin(), devices_.end(), [&](const TrustedDevice& device) { return device.deviceId() == deviceId; });
}

void TrustedDeviceService::put(const TrustedDevice& device)
{
    if (auto it = find(device.deviceId()); it != devices_.end())
        *it = device;
    else
        devices_.push_back(device);
}

void TrustedDeviceService::load()
{
    const auto text = preferences_.getString(kStorageKey);
    if (!text)
        return;
    try {
        const auto parsed = json::parse(*text);
        if (!parsed || !parsed->is_array())
            throw std::runtime_error("stored trusted devices are not a JSON array");
        // Records of the older form (no signing key, sources or account) read with defaults; they
        // reach the store in the new form with the next save.
        for (const Json& element : *parsed) {
            TrustedDevice device = TrustedDevice::fromJson(element);
            if (find(device.deviceId()) == devices_.end())
                devices_.push_back(std::move(device));
        }
        logger_.info(QStringLiteral("Loaded %1 trusted devices").arg(devices_.size()));
        emitChange();
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Failed to load trusted devices: ") + QString::fromStdString(error.what()));
    }
}

bool TrustedDeviceService::save()
{
    Json array = Json::array();
    for (const auto& device : devices_)
        array.push_back(device.toJson());
    if (!preferences_.setString(kStorageKey, json::dump(array))) {
        logger_.severe(QStringLiteral("Failed to save trusted devices: preference store write failed"));
        return false;
    }
    logger_.info(QStringLiteral("Saved %1 trusted devices").arg(devices_.size()));
    return true;
}

void TrustedDeviceService::emitChange() { emit trustedDevicesStream(getTrustedDevices()); }

bool TrustedDeviceService::isTrusted(const QString& deviceId) const { return find(deviceId) != devices_.end(); }

std::optional<TrustedDevice> TrustedDeviceService::getTrustedDevice(const QString& deviceId) const
{
    const auto it = find(deviceId);
    if (it == devices_.end())
        return std::nullopt;
    return *it;
}

QList<TrustedDevice> TrustedDeviceService::getTrustedDevices() const
{
    QList<TrustedDevice> sorted(devices_.begin(), devices_.end());
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const TrustedDevice& a, const TrustedDevice& b) { return a.trustedAt() > b.trustedAt(); });
    return sorted;
}

std::optional<PinnedKeys> TrustedDeviceService::pinnedKeysOf(const QString& deviceId) const
{
    const auto record = getTrustedDevice(deviceId);
    if (!record)
        return std::nullopt;
    return PinnedKeys { record->publicKey(), record->signingPublicKey().value_or(QString()),
        record->isAccountTrustedOnly() };
}

QStringList TrustedDeviceService::trustedDeviceIds() const
{
    QStringList ids;
    for (const auto& record : getTrustedDevices())
        ids << record.deviceId();
    return ids;
}

QString TrustedDeviceService::trustFingerprint(const QString& publicKey)
{
    const QByteArray text = publicKey.toUtf8();
    QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    static const unsigned char empty = 0;
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
        text.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(text.constData()),
        static_cast<unsigned long long>(text.size()));
    return base64::encode(digest, base64::Alphabet::UrlSafe).left(16);
}

QCoro::Task<bool> TrustedDeviceService::trustDevice(QString deviceId, QString deviceName, QString deviceType,
    QString publicKey, std::optional<QString> signingPublicKey, QString trustSource, std::optional<QString> accountId,
    std::optional<QString> ipAddress)
{
    try {
        crypto_.storePeerPublicKey(deviceId, publicKey);
        if (signingPublicKey && !signingPublicKey->isEmpty())
            crypto_.storePeerSigningKey(deviceId, *signingPublicKey);

        const auto existing = getTrustedDevice(deviceId);
        QStringList sources = existing ? existing->trustSources() : QStringList();
        if (!sources.contains(trustSource))
            sources.append(trustSource);
        const QDateTime now = clock_.now();
        TrustedDevice device(deviceId, deviceName, deviceType, publicKey,
            signingPublicKey ? signingPublicKey : (existing ? existing->signingPublicKey() : std::nullopt),
            trustFingerprint(publicKey), existing ? existing->trustedAt() : now, ipAddress, now, sources,
            accountId ? accountId : (existing ? existing->accountId() : std::nullopt));
        put(device);
        save();
        logger_.info(QStringLiteral("Trusted device: %1 (%2) sources=%3")
                         .arg(deviceName, deviceId, sourceSet(device.trustSources())));
        emitChange();
        co_return true;
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Failed to trust device: ") + QString::fromStdString(error.what()));
        co_return false;
    }
}

QCoro::Task<> TrustedDeviceService::updateLastConnected(QString deviceId, std::optional<QString> ipAddress)
{
    const auto it = find(deviceId);
    if (it == devices_.end())
        co_return;
    *it = it->copyWith({ clock_.now(), ipAddress });
    save();
    emitChange();
}

QString TrustedDeviceService::generateChallenge() const
{
    return QStringLiteral("challenge_") + base64::encode(uuid::randomBytes(32), base64::Alphabet::UrlSafe);
}

bool TrustedDeviceService::verifyDeviceIdentity(
    const QString& deviceId, const QString& challenge, const QString& signature) const
{
    try {
        const auto device = getTrustedDevice(deviceId);
        if (!device) {
            logger_.warning(QStringLiteral("Device not trusted: ") + deviceId);
            return false;
        }
        if (!device->canProveIdentity()) {
            logger_.warning(
                QStringLiteral("No pinned signing key for %1 (legacy trust) — reject challenge, fall back to code")
                    .arg(deviceId));
            return false;
        }
        if (crypto_.verifyBytesWithKey(*device->signingPublicKey(), challenge.toUtf8(), signature)) {
            logger_.info(QStringLiteral("Device identity verified: %1 (%2)").arg(device->deviceName(), deviceId));
            return true;
        }
        logger_.warning(
            QStringLiteral("Device identity verification failed: %1 (%2)").arg(device->deviceName(), deviceId));
        return false;
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Failed to verify device identity: ") + QString::fromStdString(error.what()));
        return false;
    }
}

QCoro::Task<bool> TrustedDeviceService::removeTrust(QString deviceId)
{
    try {
        const auto it = find(deviceId);
        if (it == devices_.end())
            co_return false;
        const QString name = it->deviceName();
        const TrustedDevice removed = *it;
        const auto position = devices_.erase(it);
        // A removal the store did not keep is no removal: the device stays trusted, and the
        // caller hears so instead of a success that the next start would undo.
        if (!save()) {
            devices_.insert(position, removed);
            throw std::runtime_error("the preference store did not keep the removal");
        }
        crypto_.clearPeerKeys(deviceId);
        logger_.info(QStringLiteral("Removed trust for device: %1 (%2)").arg(name, deviceId));
        emitChange();
        co_return true;
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Failed to remove trust: ") + QString::fromStdString(error.what()));
        co_return false;
    }
}

QCoro::Task<> TrustedDeviceService::revokeAllTrusts()
{
    try {
        std::vector<TrustedDevice> revoked;
        revoked.swap(devices_);
        if (!save()) {
            devices_.swap(revoked);
            throw std::runtime_error("the preference store did not keep the revocation");
        }
        // The keys were kept for the trust; once it is gone they go, as they do for one removal.
        for (const TrustedDevice& device : revoked)
            crypto_.clearPeerKeys(device.deviceId());
        logger_.info(QStringLiteral("Revoked all device trusts"));
        emitChange();
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Failed to revoke all trusts: ") + QString::fromStdString(error.what()));
    }
    co_return;
}

QCoro::Task<int> TrustedDeviceService::removeAccountTrusts(std::optional<QString> accountId)
{
    QStringList deleted;
    std::vector<TrustedDevice> downgraded;
    for (const auto& device : devices_) {
        if (!device.isAccountTrusted())
            continue;
        if (accountId && device.accountId() != accountId)
            continue;
        if (device.isManualTrusted()) {
            QStringList sources = device.trustSources();
            sources.removeAll(TrustedDevice::kSourceAccount);
            downgraded.emplace_back(device.deviceId(), device.deviceName(), device.deviceType(), device.publicKey(),
                device.signingPublicKey(), device.publicKeyFingerprint(), device.trustedAt(), device.lastIpAddress(),
                device.lastConnected(), sources, std::nullopt);
        } else {
            deleted.append(device.deviceId());
        }
    }
    const int count = static_cast<int>(deleted.size() + downgraded.size());
    for (const QString& id : std::as_const(deleted)) {
        devices_.erase(find(id));
        crypto_.clearPeerKeys(id);
    }
    for (const auto& device : downgraded)
        put(device);
    if (count > 0) {
        save();
        logger_.info(QStringLiteral("Removed account trusts: deleted=%1, downgraded=%2")
                         .arg(deleted.size())
                         .arg(downgraded.size()));
        emitChange();
    }
    co_return count;
}

} // namespace tavlimo
