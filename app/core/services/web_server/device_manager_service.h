#pragma once

#include "app/core/models/device_model.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QHash>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

namespace tavlimo {

class DiscoveryService;
class PreferenceStore;

// This server's own device id and one record per device a connection reported or was admitted
// for. A record reaches the registry of connected devices only once it is validated or
// account-verified; until then an unadmitted connection's self-description stays here.
class DeviceManagerService {
public:
    struct Collaborators {
        PreferenceStore* preferences = nullptr;
        DiscoveryService* registry = nullptr;
        Clock* clock = nullptr;
        // The 7-character short id used for names that are not believed.
        std::function<QString(const QString&)> shortId;
        // Asked once at construction, not awaited, so that the resolver holds the name early.
        std::function<QCoro::Task<QString>()> systemDeviceName;
    };

    explicit DeviceManagerService(Collaborators collaborators);
    ~DeviceManagerService();

    static DeviceManagerService& instance();

    static inline const QString kServerDeviceIdKey = QStringLiteral("tavlimo_server_device_id");

    std::optional<QString> serverDeviceId() const { return serverDeviceId_; }
    // The id, or "unknown_server_device" while it is not loaded.
    QString serverDeviceIdOrPlaceholder() const;

    std::optional<DeviceModel> getDeviceInfo(const QString& deviceId) const;
    const std::vector<std::pair<QString, DeviceModel>>& allDevices() const { return devices_; }
    void updateDeviceInfo(const QString& deviceId, const DeviceModel& device);
    DeviceModel updateDeviceInfoUntrustedDisplay(const QString& deviceId, const DeviceModel& reported);
    void updateDeviceValidationStatusById(const QString& deviceId);
    DeviceModel applyConfirmedIdentity(
        const QString& deviceId, const QString& deviceType, const std::optional<QString>& ip, const QString& name);
    void onConnectionCountChanged(const QString& deviceId, int remainingConnections);
    // Drops the record of a device no connection was ever admitted for; validated and
    // account-verified records stay for the life of the process.
    void forgetUnadmittedDevice(const QString& deviceId);

private:
    void loadServerDeviceId();
    static QCoro::Task<> logSystemDeviceName(std::function<QCoro::Task<QString>()> resolve, Logger logger);
    void publish(const DeviceModel& device, bool forceValidated) const;
    void store(const QString& deviceId, const DeviceModel& device);

    Collaborators c_;
    Logger logger_ { QStringLiteral("DeviceManagerService") };
    std::optional<QString> serverDeviceId_;
    std::vector<std::pair<QString, DeviceModel>> devices_; // insertion order
    QHash<QString, std::size_t> indexById_;
    // Pending second publications; each runs, however many validations come before it.
    std::list<std::unique_ptr<ClockTimer>> republishTimers_;
};

} // namespace tavlimo
