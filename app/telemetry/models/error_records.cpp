/*
 * Turns error reports into JSON and back, and reads the service's reply. Optional values go out
 * through putOptional and come in through JsonFields, so one that was absent stays absent over a
 * round trip. The timestamp does not make that trip: it is written out, but on reading it comes
 * from the caller.
 */
#include "app/telemetry/models/error_records.h"

#include "app/telemetry/models/json_fields.h"

namespace tavlimo::telemetry {

Json ErrorRequest::toJson() const
{
    Json json = Json::object();
    json["app_key"] = json::toStd(appKey);
    json["device_id"] = json::toStd(deviceId);
    putOptional(json, "session_id", sessionId);
    json["error_type"] = json::toStd(errorType);
    json["error_name"] = json::toStd(errorName);
    json["message"] = json::toStd(message);
    putOptional(json, "stack_trace", stackTrace);
    putOptional(json, "platform", platform);
    putOptional(json, "os_version", osVersion);
    putOptional(json, "extra_data", extraData);
    putOptional(json, "tags", tags);
    json["timestamp"] = timestamp;
    return json;
}

ErrorRequest ErrorRequest::fromJson(const Json& json, qint64 timestamp)
{
    const JsonFields fields(json);
    ErrorRequest request;
    request.appKey = fields.requiredString("app_key");
    request.deviceId = fields.requiredString("device_id");
    request.sessionId = fields.optionalString("session_id");
    request.errorType = fields.requiredString("error_type");
    // Only an absent or null name gets the default; a name of another type, such as a number,
    // still throws.
    request.errorName = fields.optionalString("error_name").value_or(QStringLiteral("Error"));
    request.message = fields.requiredString("message");
    request.stackTrace = fields.optionalString("stack_trace");
    request.platform = fields.optionalString("platform");
    request.osVersion = fields.optionalString("os_version");
    request.extraData = fields.optionalObject("extra_data");
    if (const std::optional<Json> tags = fields.optionalObject("tags")) {
        Json texts = Json::object();
        // A string is taken as it is, since dump() would put quotes around it. Anything else
        // becomes its JSON text: 5 reads "5", null reads "null".
        for (const auto& [key, value] : tags->items())
            texts[key] = value.is_string() ? value.get<std::string>() : value.dump();
        request.tags = texts;
    }
    request.timestamp = timestamp;
    return request;
}

// A reply of {} parses, but isSuccess() is then false, because an absent code does not equal 0.
ErrorResponse ErrorResponse::fromJson(const Json& json)
{
    const JsonFields fields(json);
    ErrorResponse response;
    response.code = fields.optionalInteger("code");
    response.message = fields.optionalString("message");
    response.errorId = fields.optionalString("error_id");
    return response;
}

} // namespace tavlimo::telemetry
