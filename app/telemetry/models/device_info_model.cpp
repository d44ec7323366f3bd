/*
 * Builds the flat JSON object that HeartbeatRequest::toJson nests under "device_info".
 */
#include "app/telemetry/models/device_info_model.h"

namespace tavlimo::telemetry {

Json DeviceInfoModel::toJson() const
{
    // No key is optional here: a string that was not filled in is still written, as an empty one.
    Json json = Json::object();
    json["device_id"] = json::toStd(deviceId);
    json["platform"] = json::toStd(platform);
    json["os_version"] = json::toStd(osVersion);
    json["app_version"] = json::toStd(appVersion);
    json["device_model"] = json::toStd(deviceModel);
    json["device_brand"] = json::toStd(deviceBrand);
    json["locale"] = json::toStd(locale);
    json["timezone"] = json::toStd(timezone);
    return json;
}

} // namespace tavlimo::telemetry
