#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo::telemetry {

// One captured error, sent to "/api/v1/error".
struct ErrorRequest {
    QString appKey;
    QString deviceId;
    std::optional<QString> sessionId;
    QString errorType; // "crash", "exception", "network" or "custom"
    QString errorName;
    QString message;
    std::optional<QString> stackTrace;
    std::optional<QString> platform;
    std::optional<QString> osVersion;
    std::optional<Json> extraData; // an object
    std::optional<Json> tags;      // an object of strings
    qint64 timestamp = 0;          // ms since the epoch

    Json toJson() const;
    // A stored report, replayed with `timestamp`: a missing name reads "Error", every tag
    // becomes text. Throws FieldTypeError.
    static ErrorRequest fromJson(const Json& json, qint64 timestamp);
};

struct ErrorResponse {
    std::optional<qint64> code;
    std::optional<QString> message;
    std::optional<QString> errorId;

    bool isSuccess() const { return code == 0; }
    static ErrorResponse fromJson(const Json& json);
};

} // namespace tavlimo::telemetry
