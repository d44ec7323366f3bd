#pragma once

#include "app/core/utils/clock.h"
#include "app/telemetry/models/device_info_model.h"
#include "app/telemetry/storage/device_id_store.h"

#include <QString>

#include <optional>

namespace tavlimo {
class MachineInfoSource;
}

namespace tavlimo::telemetry {

// The telemetry device id and the description of this device that the heartbeats carry,
// collected once per run (a later change of locale or time zone is not seen).
class DeviceInfoCollector {
public:
    // The platform every request names.
    static QString platformName() { return QStringLiteral("linux"); }

    DeviceInfoCollector(const MachineInfoSource& machine, DeviceIdStore& ids, QString appVersion, Clock& clock);

    // Throws when the id cannot be stored (see DeviceIdStore).
    QString getDeviceId() { return ids_.getDeviceId(); }
    bool deviceIdWasReset() const { return ids_.wasReset(); }
    DeviceInfoModel collectDeviceInfo();
    // The system's version text, "unknown" when it cannot be read.
    QString osVersion() const;

private:
    const MachineInfoSource& machine_;
    DeviceIdStore& ids_;
    QString appVersion_;
    Clock& clock_;
    std::optional<DeviceInfoModel> collected_;
};

} // namespace tavlimo::telemetry
