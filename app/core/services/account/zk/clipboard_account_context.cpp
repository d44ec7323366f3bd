#include "app/core/services/account/zk/clipboard_account_context.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tavlimo {

namespace {

// Canonical JSON of a flat object of strings: keys in code-unit order, no whitespace, the JCS
// string escapes.
QByteArray canonicalText(const Json& map)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items())
        keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (const unsigned char c : text) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char escape[7];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        return out + "\"";
    };
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            text += ",";
        text += quoted(keys[i]) + ":" + quoted(map.at(keys[i]).get<std::string>());
    }
    text += "}";
    return QByteArray::fromStdString(text);
}

} // namespace

Json ClipboardAccountContext::toJson() const
{
    Json map = Json::object();
    map["account_id"] = json::toStd(accountId);
    map["app_id"] = json::toStd(appId);
    map["issuer"] = json::toStd(issuer);
    map["origin"] = json::toStd(origin);
    map["user_key_id"] = json::toStd(userKeyId);
    return map;
}

QByteArray ClipboardAccountContext::info(const char* domainLabel) const
{
    Json map = toJson();
    map["domain"] = domainLabel;
    return canonicalText(map);
}

std::optional<ClipboardAccountContext> ClipboardAccountContext::fromJson(const Json& value)
{
    auto accountId = json::stringField(value, "account_id");
    auto appId = json::stringField(value, "app_id");
    auto issuer = json::stringField(value, "issuer");
    auto origin = json::stringField(value, "origin");
    auto userKeyId = json::stringField(value, "user_key_id");
    if (!accountId || !appId || !issuer || !origin || !userKeyId)
        return std::nullopt;
    return ClipboardAccountContext { *accountId, *appId, *issuer, *origin, *userKeyId };
}

} // namespace tavlimo
