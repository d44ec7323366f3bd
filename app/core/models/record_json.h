#pragma once

#include "app/core/utils/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace tavlimo {

// Raised by the records' JSON readers when a map lacks a required key or holds a value of the
// wrong type; callers decide whether that drops a message or a stored entry.
class RecordFormatError : public std::runtime_error {
public:
    explicit RecordFormatError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// Strict readers shared by the records. `record` names the record type in the error text.
// "Optional" readers treat a missing key and null alike and refuse any other type.
namespace record_json {

void requireObject(const Json& map, const char* record);
QString requireString(const Json& map, const char* key, const char* record);
qint64 requireInteger(const Json& map, const char* key, const char* record);
bool requireBool(const Json& map, const char* key, const char* record);
std::optional<QString> optionalString(const Json& map, const char* key, const char* record);
bool flagOrFalse(const Json& map, const char* key, const char* record);
QDateTime requireTime(const Json& map, const char* key, const char* record);
std::optional<QDateTime> optionalTime(const Json& map, const char* key, const char* record);
std::optional<QStringList> optionalStringArray(const Json& map, const char* key, const char* record);

// Writes a present optional text and leaves the key out otherwise.
void putIfPresent(Json& map, const char* key, const std::optional<QString>& value);

} // namespace record_json
} // namespace tavlimo
