/*
 * Converts queue items to and from the JSON in which the offline queue is stored. The type travels
 * as a name and not as a number, so reordering the enumeration leaves stored items readable.
 */
#include "app/telemetry/storage/offline_queue_item.h"

namespace tavlimo::telemetry {

QString offlineDataTypeName(OfflineDataType type)
{
    switch (type) {
    case OfflineDataType::event: return QStringLiteral("event");
    case OfflineDataType::pageView: return QStringLiteral("pageView");
    case OfflineDataType::error: return QStringLiteral("error");
    case OfflineDataType::heartbeat: return QStringLiteral("heartbeat");
    }
    return QStringLiteral("event");
}

OfflineDataType offlineDataTypeFromName(const QString& name)
{
    // Event is absent from the list because it is the fallback below; a new type has to be added
    // here too, or its stored items come back as events.
    for (OfflineDataType type : {OfflineDataType::pageView, OfflineDataType::error, OfflineDataType::heartbeat})
        if (name == offlineDataTypeName(type))
            return type;
    return OfflineDataType::event;
}

Json OfflineQueueItem::toJson() const
{
    // These keys are the stored format, and fromJson looks for the same ones.
    Json json = Json::object();
    json["id"] = json::toStd(id);
    json["type"] = json::toStd(offlineDataTypeName(type));
    json["data"] = data;
    json["timestamp"] = timestamp;
    json["retry_count"] = retryCount;
    return json;
}

std::optional<OfflineQueueItem> OfflineQueueItem::fromJson(const Json& json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto id = json.find("id");
    const auto data = json.find("data");
    const auto timestamp = json.find("timestamp");
    if (id == json.end() || !id->is_string() || data == json.end() || !data->is_object() || timestamp == json.end()
        || !timestamp->is_number_integer())
        return std::nullopt;
    OfflineQueueItem item;
    item.id = json::toQString(id->get<std::string>());
    // Type and retry count are optional: an item without them loads as an event with 0 retries.
    item.type = offlineDataTypeFromName(json::stringField(json, "type").value_or(QString()));
    item.data = *data;
    item.timestamp = timestamp->get<qint64>();
    item.retryCount = json::integerField(json, "retry_count").value_or(0);
    return item;
}

} // namespace tavlimo::telemetry
