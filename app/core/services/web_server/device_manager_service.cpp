/*
 * Keeps the records of known devices and this server's own id, and publishes admitted devices to
 * the registry. Records sit in devices_ in order of first arrival, while indexById_ maps each id
 * to its position, so both must change together. An unadmitted device is stored but not published
 * by updateDeviceInfo; validation or a confirmed identity later opens the way to the registry.
 * Publishing works on a JSON copy and leaves the stored record alone.
 */
#include "app/core/services/web_server/device_manager_service.h"

#include "app/core/platform/preference_store.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/core/services/device_name_resolver.h"
#include "app/core/utils/async.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"

namespace tavlimo {

DeviceManagerService::DeviceManagerService(Collaborators collaborators)
    : c_(std::move(collaborators))
{
    loadServerDeviceId();
    // A constructor cannot await, so the name lookup runs detached; it only writes a log line and
    // nothing here depends on its outcome.
    if (c_.systemDeviceName)
        startDetached(
            logSystemDeviceName(c_.systemDeviceName, logger_), logger_, QStringLiteral("获取本机显示名失败: "));
}

// The resolver and the logger are taken by value, so the coroutine has its own copies when it
// resumes.
QCoro::Task<> DeviceManagerService::logSystemDeviceName(std::function<QCoro::Task<QString>()> resolve, Logger logger)
{
    try {
        const QString name = co_await resolve();
        logger.info(QStringLiteral("This device's display name: ") + name);
    } catch (const std::exception& error) {
        logger.warning(QStringLiteral("获取本机显示名失败: ") + QString::fromUtf8(error.what()));
    }
}

DeviceManagerService::~DeviceManagerService() = default;

DeviceManagerService& DeviceManagerService::instance()
{
    static DeviceManagerService service(
        Collaborators { &PreferenceStore::instance(), &DiscoveryService::instance(), &Clock::system(),
            DeviceFingerprint::shortId, [] { return DeviceNameResolver::instance().getSystemDeviceName(); } });
    return service;
}

QString DeviceManagerService::serverDeviceIdOrPlaceholder() const
{
    return serverDeviceId_.value_or(QStringLiteral("unknown_server_device"));
}

// A stored, non-empty id is reused, which keeps the server's identity stable across starts.
// Otherwise a new one is made and saved. If the store is missing or saving fails, the id is built
// from the clock instead, for example "server_1700000000000", and is not saved.
void DeviceManagerService::loadServerDeviceId()
{
    try {
        if (!c_.preferences)
            throw std::runtime_error("preference store unavailable");
        if (const auto stored = c_.preferences->getString(kServerDeviceIdKey); stored && !stored->isEmpty()) {
            serverDeviceId_ = *stored;
            logger_.info(QStringLiteral("Loaded server device id: ") + *stored);
            return;
        }
        const QString fresh = QStringLiteral("server_") + uuid::v4();
        serverDeviceId_ = fresh;
        if (!c_.preferences->setString(kServerDeviceIdKey, fresh))
            throw std::runtime_error("could not store the server device id");
        logger_.info(QStringLiteral("Created server device id: ") + fresh);
    } catch (const std::exception& error) {
        serverDeviceId_ = QStringLiteral("server_") + QString::number(c_.clock->nowMs());
        logger_.warning(QStringLiteral("Error reading or saving device ID: ") + QString::fromUtf8(error.what())
            + QStringLiteral(", using temporary ID: ") + *serverDeviceId_);
    }
}

// Returns a copy, so a caller may keep it while store() or an erase changes the list.
std::optional<DeviceModel> DeviceManagerService::getDeviceInfo(const QString& deviceId) const
{
    const auto it = indexById_.constFind(deviceId);
    return it == indexById_.constEnd() ? std::nullopt : std::optional<DeviceModel>(devices_[*it].second);
}

// A known id is overwritten in place and keeps its position. For a new id the index is taken
// before the append: with two records stored, the third gets index 2.
void DeviceManagerService::store(const QString& deviceId, const DeviceModel& device)
{
    if (const auto it = indexById_.constFind(deviceId); it != indexById_.constEnd()) {
        devices_[*it].second = device;
        return;
    }
    indexById_.insert(deviceId, devices_.size());
    devices_.emplace_back(deviceId, device);
}

// forceValidated can only raise isValidated to true; when false, the record's own value goes out.
// Without a registry the call has no effect.
void DeviceManagerService::publish(const DeviceModel& device, bool forceValidated) const
{
    Json map = device.toJson();
    map["isConnected"] = true;
    if (forceValidated)
        map["isValidated"] = true;
    map["lastSeen"] = iso_time::formatLocal(c_.clock->now()).toStdString();
    if (c_.registry)
        c_.registry->addDevice(map);
}

// The record is stored before the admission check, so a later updateDeviceValidationStatusById can
// find it. Either flag, validated or account verified, is enough for publication.
void DeviceManagerService::updateDeviceInfo(const QString& deviceId, const DeviceModel& device)
{
    store(deviceId, device);
    if (!device.isValidated() && !device.accountVerified()) {
        logger_.info(QStringLiteral("Device %1 is not admitted yet; kept out of the registry").arg(deviceId));
        return;
    }
    publish(device, false);
}

// An existing record wins over whatever is reported now. For a new device the reported name and
// address are replaced, by the short id and by empty text, while the type and the admission flags
// are carried over.
DeviceModel DeviceManagerService::updateDeviceInfoUntrustedDisplay(const QString& deviceId, const DeviceModel& reported)
{
    if (auto existing = getDeviceInfo(deviceId)) {
        logger_.info(QStringLiteral("Device %1 already known; its record stays unchanged").arg(deviceId));
        return *existing;
    }
    DeviceModel placeholder(deviceId, c_.shortId ? c_.shortId(deviceId) : deviceId.left(7), reported.deviceType(),
        QString(), 0, QString(), std::nullopt, reported.isWebDevice(), reported.isValidated(), false, c_.clock->now(),
        reported.accountVerified());
    updateDeviceInfo(deviceId, placeholder);
    logger_.info(QStringLiteral("🔒 SECURITY(H-3): 受限收编新建 ") + deviceId + QStringLiteral(" 的占位条目（name=")
        + placeholder.name() + QStringLiteral("，不采信自报名=") + reported.name() + QStringLiteral(" / 自报IP=")
        + reported.ip() + QStringLiteral("，isValidated=")
        + (placeholder.isValidated() ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("）"));
    return placeholder;
}

// The device must have been stored beforehand; for an unknown id this only logs a warning.
void DeviceManagerService::updateDeviceValidationStatusById(const QString& deviceId)
{
    const auto record = getDeviceInfo(deviceId);
    if (!record) {
        logger_.warning(
            QStringLiteral("Cannot update device validation status: device info not found for ") + deviceId);
        return;
    }
    // An already validated device is published again at once, with no change to its record and no
    // delayed repeat.
    if (record->isValidated()) {
        publish(*record, true);
        logger_.info(QStringLiteral("Device %1 already validated; stored record published again").arg(deviceId));
        return;
    }
    DeviceModel::Changes changes;
    changes.isValidated = true;
    const DeviceModel validated = record->copyWith(changes);
    store(deviceId, validated);
    publish(validated, true);
    logger_.info(QStringLiteral("Device %1 validated").arg(deviceId));

    // The second publication lets listeners that subscribed during admission see the device.
    republishTimers_.remove_if([](const auto& timer) { return !timer->isActive(); });
    // After 100 ms the current record is read again, so changes made in between are included. The
    // captured copy serves only if the record has gone by then. The timer is kept in the list,
    // from which inactive ones were just removed.
    republishTimers_.push_back(c_.clock->schedule(std::chrono::milliseconds(100),
        [this, deviceId, validated] { publish(getDeviceInfo(deviceId).value_or(validated), true); }));
}

// Builds a fully admitted record from a confirmed identity, filling blank values from the earlier
// record or from defaults, and stores and publishes it through updateDeviceInfo.
DeviceModel DeviceManagerService::applyConfirmedIdentity(
    const QString& deviceId, const QString& deviceType, const std::optional<QString>& ip, const QString& name)
{
    const auto previous = getDeviceInfo(deviceId);
    // The earlier name and type are reused only if that record was already admitted. With a blank
    // name and an unadmitted record called "Pad", the device is shown by its short id, not as
    // "Pad".
    const bool trustedBefore = previous && (previous->accountVerified() || previous->isValidated());

    QString deviceName = name.trimmed();
    if (deviceName.isEmpty())
        deviceName = trustedBefore ? previous->name() : (c_.shortId ? c_.shortId(deviceId) : deviceId.left(7));
    QString type = deviceType.trimmed();
    if (type.isEmpty())
        type = trustedBefore ? previous->deviceType() : QStringLiteral("Unknown");
    QString address;
    // A given address wins, then that of the earlier record; with neither, the address stays
    // empty.
    if (ip && !ip->trimmed().isEmpty())
        address = ip->trimmed();
    else if (previous)
        address = previous->ip();
    DeviceModel device(deviceId, deviceName, type, address, previous ? previous->port() : 0, address,
        previous ? previous->nickname() : std::nullopt, false, true, true, c_.clock->now(), true);
    updateDeviceInfo(deviceId, device);
    logger_.info(QStringLiteral("Confirmed identity of %1: name=%2, type=%3, ip=%4 (previous name: %5)")
                     .arg(deviceId, device.name(), device.deviceType(), device.ip(),
                         previous ? previous->name() : QStringLiteral("(none)")));
    return device;
}

// Removes a record only while it is neither validated nor account verified; an unknown or admitted
// device is left as it is.
void DeviceManagerService::forgetUnadmittedDevice(const QString& deviceId)
{
    const auto it = indexById_.constFind(deviceId);
    if (it == indexById_.constEnd())
        return;
    const std::size_t index = *it;
    // This reference points into devices_ and must not be used after the erase below.
    const DeviceModel& record = devices_[index].second;
    if (record.isValidated() || record.accountVerified())
        return;
    devices_.erase(devices_.begin() + qsizetype(index));
    indexById_.erase(it);
    // Records behind the gap move down by one, so their positions are written again. Removing B
    // from A, B, C moves C from 2 to 1; without this loop its index would point past the end.
    for (std::size_t i = index; i < devices_.size(); ++i)
        indexById_[devices_[i].first] = i;
    logger_.info(QStringLiteral("Forgot the record of %1: no connection was admitted for it").arg(deviceId));
}

// Publishes an admitted device again when its connection count changes. An unknown id is ignored,
// and an unadmitted device stays out of the registry here as in updateDeviceInfo.
void DeviceManagerService::onConnectionCountChanged(const QString& deviceId, int remainingConnections)
{
    const auto record = getDeviceInfo(deviceId);
    if (!record)
        return;
    if (!record->isValidated() && !record->accountVerified()) {
        logger_.info(QStringLiteral("Device %1 lost a connection but is not admitted").arg(deviceId));
        return;
    }
    publish(*record, false);
    // The log prefers the nickname and falls back to the device name.
    logger_.info(QStringLiteral("%1 keeps %2 connection(s)")
                     .arg(record->nickname().value_or(record->name()))
                     .arg(remainingConnections));
}

} // namespace tavlimo
