/*
 * Gives the telemetry records their typed access to JSON. The constructor makes sure that there is
 * an object, present() finds a field, and read() checks its type before converting it. The
 * required reads go through the optional ones and throw when those return nothing.
 */
#include "app/telemetry/models/json_fields.h"

namespace tavlimo::telemetry {

FieldTypeError::FieldTypeError(const char* key)
    : std::runtime_error(std::string("telemetry field \"") + key + "\" is missing or of the wrong type")
{
}

// Only a reference is kept, so the JSON object must outlive this reader.
JsonFields::JsonFields(const Json& object) : object_(object)
{
    if (!object_.is_object())
        throw FieldTypeError("(object)");
}

// The pointer leads into the object itself; null stands for both a missing key and a JSON null.
const Json* JsonFields::present(const char* key) const
{
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null())
        return nullptr;
    return &*it;
}

// A null value throws just as a missing one does, but an empty string is accepted.
QString JsonFields::requiredString(const char* key) const
{
    const std::optional<QString> value = optionalString(key);
    if (!value)
        throw FieldTypeError(key);
    return *value;
}

std::optional<QString> JsonFields::optionalString(const char* key) const
{
    return read<QString>(key, &Json::is_string, [](const Json& v) { return json::toQString(v.get<std::string>()); });
}

qint64 JsonFields::requiredInteger(const char* key) const
{
    const std::optional<qint64> value = optionalInteger(key);
    if (!value)
        throw FieldTypeError(key);
    return *value;
}

std::optional<qint64> JsonFields::optionalInteger(const char* key) const
{
    // A number with a fraction, such as 1.5, is of the wrong type and throws; it is not rounded.
    return read<qint64>(key, &Json::is_number_integer, [](const Json& v) { return v.get<qint64>(); });
}

std::optional<bool> JsonFields::optionalBool(const char* key) const
{
    return read<bool>(key, &Json::is_boolean, [](const Json& v) { return v.get<bool>(); });
}

std::optional<Json> JsonFields::optionalObject(const char* key) const
{
    return read<Json>(key, &Json::is_object, [](const Json& v) { return v; });
}

// A value that is present but empty is still written.
void putOptional(Json& object, const char* key, const std::optional<QString>& value)
{
    if (value)
        object[key] = json::toStd(*value);
}

void putOptional(Json& object, const char* key, const std::optional<Json>& value)
{
    if (value)
        object[key] = *value;
}

} // namespace tavlimo::telemetry
