#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo::telemetry {

// One usage event, sent to "/api/v1/track".
struct EventRequest {
    QString appKey;
    QString deviceId;
    std::optional<QString> sessionId;
    QString eventName;
    std::optional<QString> eventCategory;
    std::optional<Json> properties; // an object
    qint64 timestamp = 0;           // ms since the epoch

    Json toJson() const;
    // The request as the offline queue stored it, its timestamp kept; throws FieldTypeError.
    static EventRequest fromJson(const Json& json);
};

struct EventResponse {
    std::optional<qint64> code;
    std::optional<bool> success;
    std::optional<QString> message;
    std::optional<QString> eventId;

    bool isSuccess() const { return code == 0 || success == true; }
    // Throws FieldTypeError on a field of another type.
    static EventResponse fromJson(const Json& json);
};

} // namespace tavlimo::telemetry
