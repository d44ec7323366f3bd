/*
 * Converts the account binding to JSON and back, and turns it into the HKDF info from which
 * clipboard keys are derived. The info is the toJson object with a domain added, so a change to
 * those fields also changes the derived keys.
 */
#include "app/core/services/account/zk/clipboard_account_context.h"

#include "app/core/services/clipboard/clipboard_protocol.h"

namespace tavlimo {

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
    return clipboard::protocol::jcsBytes(map);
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
    // The initialiser is positional and all five members are QString, so a swapped pair would
    // still compile.
    return ClipboardAccountContext { *accountId, *appId, *issuer, *origin, *userKeyId };
}

} // namespace tavlimo
