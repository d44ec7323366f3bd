/*
 * Joins nlohmann's value type to Qt's strings, with UTF-8 bytes as the common form in both
 * directions. parse() tries a fast reader for plain documents and then the general one. The field
 * readers check the type before calling get, which would throw on a mismatch.
 */
#include "app/core/utils/json.h"

#include "app/core/utils/json_plain_reader.h"
#include "app/core/utils/outside_json.h"

#include <sodium.h>

namespace tavlimo::json {

std::optional<Json> parse(const QByteArray& utf8)
{
    if (auto plain = readPlain(std::string_view(utf8.constData(), std::size_t(utf8.size()))))
        return plain;
    return parseOutside(QByteArrayView(utf8));
}

std::optional<Json> parse(const QString& text) { return parse(text.toUtf8()); }

QByteArray dumpUtf8(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QString dump(const Json& value) { return QString::fromUtf8(dumpUtf8(value)); }

std::optional<QString> stringField(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<qint64> integerField(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    // A value written as 3.0 is held as a double, so it gives nullopt here although numberField()
    // accepts it.
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

std::optional<double> numberField(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

std::optional<bool> boolField(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

Json stringOrNull(const std::optional<QString>& value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

void wipeString(Json& object, const char* key)
{
    if (!object.is_object())
        return;
    const auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
        // The reference reaches the string inside the tree; with get a copy would be wiped
        // instead. The length stays, so the member then holds that many zero bytes.
        auto& text = it->get_ref<std::string&>();
        sodium_memzero(text.data(), text.size());
    }
}

} // namespace tavlimo::json
