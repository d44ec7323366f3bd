/*
 * Turns page views into JSON and back under the same keys. Absent optional texts are left out when
 * writing and stay absent when read again.
 */
#include "app/telemetry/models/page_view_request.h"

#include "app/telemetry/models/json_fields.h"

namespace tavlimo::telemetry {

Json PageViewRequest::toJson() const
{
    Json json = Json::object();
    json["app_key"] = json::toStd(appKey);
    json["device_id"] = json::toStd(deviceId);
    putOptional(json, "session_id", sessionId);
    json["page_url"] = json::toStd(pageUrl);
    putOptional(json, "page_title", pageTitle);
    putOptional(json, "page_path", pagePath);
    putOptional(json, "referrer", referrer);
    // Written even when 0, so a record that was stored without a duration gains the key when it is
    // written again.
    json["duration"] = duration;
    putOptional(json, "platform", platform);
    return json;
}

PageViewRequest PageViewRequest::fromJson(const Json& json)
{
    const JsonFields fields(json);
    PageViewRequest request;
    request.appKey = fields.requiredString("app_key");
    request.deviceId = fields.requiredString("device_id");
    request.sessionId = fields.optionalString("session_id");
    request.pageUrl = fields.requiredString("page_url");
    request.pageTitle = fields.optionalString("page_title");
    request.pagePath = fields.optionalString("page_path");
    request.referrer = fields.optionalString("referrer");
    // The 0 stands in only for a missing or null duration; one stored as text, such as "12",
    // throws.
    request.duration = fields.optionalInteger("duration").value_or(0);
    request.platform = fields.optionalString("platform");
    return request;
}

} // namespace tavlimo::telemetry
