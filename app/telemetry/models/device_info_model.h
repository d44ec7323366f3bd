#pragma once

#include "app/core/utils/json.h"

#include <QString>

namespace tavlimo::telemetry {

// The "device_info" object of every heartbeat.
struct DeviceInfoModel {
    QString deviceId;
    QString platform;
    QString osVersion;
    QString appVersion;
    QString deviceModel;
    QString deviceBrand;
    QString locale;
    QString timezone;

    Json toJson() const;
};

} // namespace tavlimo::telemetry
