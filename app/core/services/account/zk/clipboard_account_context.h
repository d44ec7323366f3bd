#pragma once

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavlimo {

// The account binding of every clipboard key: key envelopes, device labels and certificates
// carry its issuer, account id, origin and user key id, clipboard events its account id and origin.
struct ClipboardAccountContext {
    QString accountId;
    QString appId;
    QString issuer;
    QString origin;
    QString userKeyId;

    // {"account_id", "app_id", "issuer", "origin", "user_key_id"}, in this order.
    Json toJson() const;
    // The HKDF info of one clipboard key: the canonical JSON of {"domain": label} and the five
    // keys, so any change of account, issuer, origin or user key gives other keys.
    QByteArray info(const char* domainLabel) const;
    // Nullopt unless all five keys hold text.
    static std::optional<ClipboardAccountContext> fromJson(const Json& value);

    bool operator==(const ClipboardAccountContext& other) const = default;
};

} // namespace tavlimo
