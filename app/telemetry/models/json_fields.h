#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace tavlimo::telemetry {

// A stored or received telemetry object whose field has another type than its record needs.
class FieldTypeError : public std::runtime_error {
public:
    explicit FieldTypeError(const char* key);
};

// Typed reads of one JSON object for the telemetry records. Optional fields read null as
// absent; a field of another type throws FieldTypeError.
class JsonFields {
public:
    explicit JsonFields(const Json& object);

    QString requiredString(const char* key) const;
    std::optional<QString> optionalString(const char* key) const;
    qint64 requiredInteger(const char* key) const;
    std::optional<qint64> optionalInteger(const char* key) const;
    std::optional<bool> optionalBool(const char* key) const;
    std::optional<Json> optionalObject(const char* key) const;

private:
    const Json* present(const char* key) const;
    // Absent or null: none; of the type `is` checks: what `get` makes of it; else FieldTypeError.
    template <typename T, typename Get>
    std::optional<T> read(const char* key, bool (Json::*is)() const noexcept, Get get) const
    {
        const Json* value = present(key);
        if (!value)
            return std::nullopt;
        if (!(value->*is)())
            throw FieldTypeError(key);
        return get(*value);
    }

    const Json& object_;
};

// Adds `value` under `key` only when it is there: optional keys are left out, never null.
void putOptional(Json& object, const char* key, const std::optional<QString>& value);
void putOptional(Json& object, const char* key, const std::optional<Json>& value);

} // namespace tavlimo::telemetry
