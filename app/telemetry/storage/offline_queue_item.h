#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo::telemetry {

enum class OfflineDataType { event, pageView, error, heartbeat };

QString offlineDataTypeName(OfflineDataType type);
// Any other name reads as an event.
OfflineDataType offlineDataTypeFromName(const QString& name);

// One request that waits in the offline queue for the service to take it.
struct OfflineQueueItem {
    QString id; // the event name, "_" and the queueing time in ms
    OfflineDataType type = OfflineDataType::event;
    Json data; // the request's JSON object, already scrubbed
    qint64 timestamp = 0;
    qint64 retryCount = 0;

    Json toJson() const;
    // nullopt when the id is not a string, the data not an object or the timestamp not an integer.
    static std::optional<OfflineQueueItem> fromJson(const Json& json);
};

} // namespace tavlimo::telemetry
