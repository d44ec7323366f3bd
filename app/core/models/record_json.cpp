/*
 * Reads typed fields out of a JSON map and throws RecordFormatError at the first one that does not
 * fit. Most optional readers and flagOrFalse follow one path: present folds a missing key and null
 * into nullptr, then the type is checked, then the value is converted. Field errors are worded by
 * fail. Callers run requireObject first, as no field reader reports a map of the wrong kind as
 * such.
 */
#include "app/core/models/record_json.h"

#include "app/core/utils/iso_time.h"

#include <cstdint>
#include <limits>

namespace tavlimo::record_json {

namespace {

// Being noreturn, it lets callers use the value right after the check without an else branch.
[[noreturn]] void fail(const char* record, const char* key, const char* expected)
{
    // For example: TrustedDevice: "deviceId" must be a text.
    throw RecordFormatError(QStringLiteral("%1: \"%2\" must be %3")
                                .arg(QLatin1String(record), QLatin1String(key), QLatin1String(expected)));
}

// The value under `key`, or nullptr when the key is missing or null.
const Json* present(const Json& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return nullptr;
    // Points into the map, so it is valid only while the map lives and the entry stays in place.
    return &*it;
}

QDateTime parseTime(const Json& value, const char* key, const char* record)
{
    // Checked before get, which would otherwise throw the JSON library's own exception instead of
    // RecordFormatError.
    if (!value.is_string())
        fail(record, key, "an ISO-8601 text");
    const auto time = iso_time::parse(QString::fromStdString(value.get<std::string>()));
    if (!time)
        fail(record, key, "an ISO-8601 text");
    return *time;
}

} // namespace

void requireObject(const Json& map, const char* record)
{
    if (!map.is_object())
        throw RecordFormatError(QStringLiteral("%1: expected a JSON object").arg(QLatin1String(record)));
}

QString requireString(const Json& map, const char* key, const char* record)
{
    const auto value = json::stringField(map, key);
    if (!value)
        fail(record, key, "a text");
    return *value;
}

qint64 requireInteger(const Json& map, const char* key, const char* record)
{
    // The end test must come first, as the later ones dereference the iterator. A float such as
    // 3.0 is refused, and so is null. 9223372036854775807 passes; one more is refused.
    const auto it = map.find(key);
    // An unsigned value above the signed range would wrap into a wrong number.
    if (it == map.end() || !it->is_number_integer()
        || (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())))
        fail(record, key, "an integer");
    return it->get<qint64>();
}

bool requireBool(const Json& map, const char* key, const char* record)
{
    const auto value = json::boolField(map, key);
    if (!value)
        fail(record, key, "a boolean");
    return *value;
}

std::optional<QString> optionalString(const Json& map, const char* key, const char* record)
{
    const Json* value = present(map, key);
    if (!value)
        return std::nullopt;
    // An empty text counts as present and is returned as such, not as nullopt.
    if (!value->is_string())
        fail(record, key, "a text or null");
    return QString::fromStdString(value->get<std::string>());
}

bool flagOrFalse(const Json& map, const char* key, const char* record)
{
    const Json* value = present(map, key);
    if (!value)
        return false;
    // Only a real boolean passes: 0 or "false" raises an error rather than reading as false.
    if (!value->is_boolean())
        fail(record, key, "a boolean or null");
    return value->get<bool>();
}

QDateTime requireTime(const Json& map, const char* key, const char* record)
{
    // Only a missing key is caught here; a null goes on to parseTime, which refuses it as not
    // being a string, with the same error text.
    const auto it = map.find(key);
    if (it == map.end())
        fail(record, key, "an ISO-8601 text");
    return parseTime(*it, key, record);
}

std::optional<QDateTime> optionalTime(const Json& map, const char* key, const char* record)
{
    const Json* value = present(map, key);
    if (!value)
        return std::nullopt;
    return parseTime(*value, key, record);
}

std::optional<QStringList> optionalStringArray(const Json& map, const char* key, const char* record)
{
    const Json* value = present(map, key);
    if (!value)
        return std::nullopt;
    if (!value->is_array())
        fail(record, key, "an array of texts");
    QStringList list;
    for (const Json& item : *value) {
        // One bad item, null included, rejects the whole array. An empty array yields an empty
        // list, which differs from nullopt.
        if (!item.is_string())
            fail(record, key, "an array of texts");
        list << QString::fromStdString(item.get<std::string>());
    }
    return list;
}

void putIfPresent(Json& map, const char* key, const std::optional<QString>& value)
{
    // A key already in the map is left as it is when the value is absent, not erased.
    if (value)
        map[key] = value->toStdString();
}

} // namespace tavlimo::record_json
