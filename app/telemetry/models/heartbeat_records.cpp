/*
 * Writes a heartbeat with its nested device description, and builds the response from a reply or
 * from a failed exchange.
 */
#include "app/telemetry/models/heartbeat_records.h"

#include "app/telemetry/models/json_fields.h"

namespace tavlimo::telemetry {

Json HeartbeatRequest::toJson() const
{
    Json json = Json::object();
    json["app_key"] = json::toStd(appKey);
    json["device_info"] = deviceInfo.toJson();
    putOptional(json, "session_id", sessionId);
    json["duration"] = duration;
    json["timestamp"] = timestamp;
    return json;
}

HeartbeatResponse HeartbeatResponse::fromJson(const Json& json)
{
    const auto data = json.is_object() ? json.find("data") : json.end();
    // The fields come from one level only, with no fallback per field: {"success": true, "data":
    // {"server_ts": 5}} reads success as false. A reply that is not an object reaches JsonFields
    // as it is and throws there.
    const JsonFields fields(data != json.end() && data->is_object() ? *data : json);
    HeartbeatResponse response;
    response.success = fields.optionalBool("success").value_or(false);
    response.message = fields.optionalString("message");
    response.serverTs = fields.optionalInteger("server_ts");
    response.isNewUser = fields.optionalBool("is_new_user").value_or(false);
    return response;
}

// Success keeps its default of false.
HeartbeatResponse HeartbeatResponse::failure(QString message)
{
    HeartbeatResponse response;
    response.message = std::move(message);
    return response;
}

} // namespace tavlimo::telemetry
