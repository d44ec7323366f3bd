/*
 * Keeps an ordered list of device records and announces changes to it. addDevice completes a
 * loosely filled map with defaults and with what the existing record already knows, then inserts
 * or replaces the record. removeDevice only marks a record offline, while permanentlyRemoveDevice
 * erases it; disconnectDevice combines going offline with the callback that closes connections.
 * Announcements go through publish, which queues the signal on this object's event loop. No lock
 * guards the list, so calls belong on one thread.
 */
#include "app/core/services/web_server/discovery_service.h"

#include "app/core/utils/iso_time.h"

#include <exception>

namespace tavlimo {

DiscoveryService::DiscoveryService(Clock& clock, QObject* parent)
    : QObject(parent)
    , clock_(clock)
{
}

DiscoveryService& DiscoveryService::instance()
{
    // Created on first use and not deleted, so it stays valid while other static objects are
    // destroyed at exit.
    static DiscoveryService* service = new DiscoveryService;
    return *service;
}

const DeviceModel* DiscoveryService::find(const QString& deviceId) const
{
    // The pointer returned below refers into devices_, so it holds only until an entry is added or
    // erased.
    for (const auto& [id, device] : devices_)
        if (id == deviceId)
            return &device;
    return nullptr;
}

std::optional<DeviceModel> DiscoveryService::device(const QString& deviceId) const
{
    if (const auto* found = find(deviceId))
        return *found;
    return std::nullopt;
}

void DiscoveryService::publish(const DeviceModel& device)
{
    // The lambda holds its own copy of the record, so a listener sees the state at publication
    // even if the entry has changed since.
    QMetaObject::invokeMethod(
        this, [this, device] { emit deviceStream(device); }, Qt::QueuedConnection);
}

void DiscoveryService::addDevice(const Json& map)
{
    try {
        auto present = [&](const char* key) { return map.contains(key) && !map[key].is_null(); };
        // A map without an id gets one from the clock: at 1700000000000 ms it becomes
        // "web_1700000000000".
        Json id = present("id") ? map["id"] : Json(("web_" + QString::number(clock_.nowMs())).toStdString());
        if (!id.is_string())
            throw std::invalid_argument("device id is not text");
        const QString deviceId = QString::fromStdString(id.get<std::string>());
        const DeviceModel* existing = find(deviceId);

        auto valueOr = [&](const char* key, Json fallback) { return present(key) ? map[key] : std::move(fallback); };
        Json normalised = Json::object();
        normalised["id"] = id;
        normalised["name"] = valueOr("name", "Web Client");
        normalised["deviceType"] = valueOr("deviceType", "web");
        normalised["address"] = valueOr("address", "unknown");
        normalised["port"] = valueOr("port", 80);
        normalised["ip"] = present("ip") ? map["ip"] : valueOr("address", "unknown");
        normalised["isConnected"] = valueOr("isConnected", false);
        normalised["lastSeen"] = valueOr("lastSeen", iso_time::formatLocal(clock_.now()).toStdString());
        // Taken from the existing record alone; a nickname in the map is ignored, so a repeated
        // addDevice does not overwrite it.
        normalised["nickname"] = existing ? json::stringOrNull(existing->nickname()) : Json(nullptr);
        normalised["isWebDevice"] = valueOr("isWebDevice", false);
        // The map's own value wins; without one, a known device keeps its earlier status.
        normalised["isValidated"] = valueOr("isValidated", existing ? existing->isValidated() : false);
        normalised["accountVerified"] = valueOr("accountVerified", existing ? existing->accountVerified() : false);

        // Throws on a wrongly typed value while devices_ is still untouched, so a bad map changes
        // and announces nothing.
        const DeviceModel device = DeviceModel::fromJson(normalised);
        const bool isNew = existing == nullptr;
        if (isNew)
            devices_.emplace_back(deviceId, device);
        else
            for (auto& entry : devices_)
                if (entry.first == deviceId)
                    entry.second = device;
        publish(device);
        logger_.info(QStringLiteral("%1 device: %2 (%3), online=%4")
                         .arg(isNew ? QStringLiteral("New") : QStringLiteral("Updated"),
                             device.nickname().value_or(device.name()), deviceId,
                             device.isConnected() ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("添加Web设备失败: ") + QString::fromUtf8(error.what()) + QStringLiteral("\n"),
            QString::fromUtf8(error.what()));
    }
}

void DiscoveryService::removeDevice(const QString& deviceId)
{
    for (auto& [id, device] : devices_) {
        if (id != deviceId)
            continue;
        // The record stays listed, and accountVerified is not among the changes. Because
        // isValidated is cleared, a later addDevice without that key starts from false.
        DeviceModel::Changes changes;
        changes.isValidated = false;
        changes.isConnected = false;
        changes.lastSeen = clock_.now();
        device = device.copyWith(changes);
        publish(device);
        logger_.info(QStringLiteral("Device offline: ") + deviceId);
        return;
    }
}

std::vector<DeviceModel> DiscoveryService::getConnectedDevices() const
{
    std::vector<DeviceModel> result;
    for (const auto& entry : devices_)
        if (entry.second.isConnected())
            result.push_back(entry.second);
    return result;
}

std::vector<DeviceModel> DiscoveryService::getAllDevices() const
{
    std::vector<DeviceModel> result;
    for (const auto& entry : devices_)
        result.push_back(entry.second);
    return result;
}

bool DiscoveryService::isWebDevice(const QString& deviceId) const
{
    const auto* found = find(deviceId);
    return found && found->isWebDevice();
}

void DiscoveryService::disconnectDevice(const QString& deviceId)
{
    if (!find(deviceId)) {
        logger_.warning(QStringLiteral("断开Web设备连接：找不到设备 ") + deviceId);
        return;
    }
    // The record is marked offline before the callback runs, so code reacting to the closing
    // connections already finds it so.
    removeDevice(deviceId);
    if (disconnectConnectionsOfDevice)
        disconnectConnectionsOfDevice(deviceId);
}

void DiscoveryService::permanentlyRemoveDevice(const QString& deviceId)
{
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if (it->first == deviceId) {
            // Erasing invalidates the iterator, hence the return at once. Nothing is published
            // here.
            devices_.erase(it);
            logger_.info(QStringLiteral("Device removed permanently: ") + deviceId);
            return;
        }
    }
}

} // namespace tavlimo
