#pragma once

#include "app/core/utils/json.h"
#include "app/telemetry/models/device_info_model.h"

#include <QString>

#include <optional>

namespace tavlimo::telemetry {

// One heartbeat of the usage session, sent to "/api/v1/heartbeat".
struct HeartbeatRequest {
    QString appKey;
    DeviceInfoModel deviceInfo;
    std::optional<QString> sessionId;
    qint64 duration = 0;  // seconds
    qint64 timestamp = 0; // ms since the epoch

    Json toJson() const;
};

struct HeartbeatResponse {
    bool success = false;
    std::optional<QString> message;
    std::optional<qint64> serverTs;
    bool isNewUser = false;

    // Read from "data" when that holds an object, else from the root; throws FieldTypeError.
    static HeartbeatResponse fromJson(const Json& json);
    // An exchange that failed: "HTTP 503", or the error's text.
    static HeartbeatResponse failure(QString message);
};

} // namespace tavlimo::telemetry
