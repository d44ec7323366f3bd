#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace tavlimo {

// Wire JSON keeps keys in insertion order and tells integers from doubles.
using Json = nlohmann::ordered_json;

namespace json {

inline std::string toStd(const QString& text) { return text.toStdString(); }
inline QString toQString(const std::string& text) { return QString::fromStdString(text); }

// Parses UTF-8 text; nullopt on any syntax error and on nesting past kOutsideDocumentDepthLimit,
// which copying or writing the value would follow down the stack (never throws).
std::optional<Json> parse(const QByteArray& utf8);
std::optional<Json> parse(const QString& text);

// Compact text, UTF-8 kept as it is; invalid UTF-8 inside strings is replaced, never thrown on.
QString dump(const Json& value);
QByteArray dumpUtf8(const Json& value);

// Typed field readers: nullopt when the key is absent or holds another type.
std::optional<QString> stringField(const Json& object, const char* key);
std::optional<qint64> integerField(const Json& object, const char* key);
std::optional<double> numberField(const Json& object, const char* key);
std::optional<bool> boolField(const Json& object, const char* key);

// A JSON string, or null when the optional is empty.
Json stringOrNull(const std::optional<QString>& value);

// Overwrites the text of a string member that held a secret before the tree is released.
void wipeString(Json& object, const char* key);

} // namespace json
} // namespace tavlimo
