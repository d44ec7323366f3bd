/*
 * Turns usage events into JSON and back, and reads the service's reply. Both directions use the
 * same keys, so a stored event comes back with its own timestamp and its absent fields still
 * absent.
 */
#include "app/telemetry/models/event_records.h"

#include "app/telemetry/models/json_fields.h"

namespace tavlimo::telemetry {

Json EventRequest::toJson() const
{
    Json json = Json::object();
    json["app_key"] = json::toStd(appKey);
    json["device_id"] = json::toStd(deviceId);
    putOptional(json, "session_id", sessionId);
    json["event_name"] = json::toStd(eventName);
    putOptional(json, "event_category", eventCategory);
    putOptional(json, "properties", properties);
    json["timestamp"] = timestamp;
    return json;
}

EventRequest EventRequest::fromJson(const Json& json)
{
    const JsonFields fields(json);
    EventRequest request;
    request.appKey = fields.requiredString("app_key");
    request.deviceId = fields.requiredString("device_id");
    request.sessionId = fields.optionalString("session_id");
    request.eventName = fields.requiredString("event_name");
    request.eventCategory = fields.optionalString("event_category");
    request.properties = fields.optionalObject("properties");
    // Required, unlike the optional fields above: an event stored without its time throws instead
    // of being dated 0.
    request.timestamp = fields.requiredInteger("timestamp");
    return request;
}

// Either {"code": 0} or {"success": true} alone is enough for isSuccess(); {} parses but does not
// count as success.
EventResponse EventResponse::fromJson(const Json& json)
{
    const JsonFields fields(json);
    EventResponse response;
    response.code = fields.optionalInteger("code");
    response.success = fields.optionalBool("success");
    response.message = fields.optionalString("message");
    response.eventId = fields.optionalString("event_id");
    return response;
}

} // namespace tavlimo::telemetry
