#pragma once

#include "app/core/models/device_model.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QObject>

#include <functional>
#include <vector>

namespace tavlimo {

// The registry of connected devices that the screens show: admitted devices only, kept after
// they go offline until the device list deletes them. Every addition, change and going-offline
// is announced on deviceStream after the publishing call has returned.
class DiscoveryService : public QObject {
    Q_OBJECT
public:
    explicit DiscoveryService(Clock& clock = Clock::system(), QObject* parent = nullptr);

    static DiscoveryService& instance();

    void addDevice(const Json& map);
    void removeDevice(const QString& deviceId);
    std::vector<DeviceModel> getConnectedDevices() const;
    std::vector<DeviceModel> getAllDevices() const;
    std::optional<DeviceModel> device(const QString& deviceId) const;
    bool isWebDevice(const QString& deviceId) const;
    void disconnectDevice(const QString& deviceId);
    void permanentlyRemoveDevice(const QString& deviceId);

    // How disconnectDevice closes the device's connections; set by the server facade.
    std::function<void(const QString& deviceId)> disconnectConnectionsOfDevice;

signals:
    void deviceStream(const tavlimo::DeviceModel& device);

private:
    void publish(const DeviceModel& device);
    const DeviceModel* find(const QString& deviceId) const;

    Clock& clock_;
    Logger logger_ { QStringLiteral("DiscoveryService") };
    std::vector<std::pair<QString, DeviceModel>> devices_; // insertion order
};

} // namespace tavlimo
