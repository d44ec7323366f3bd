#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo::clipboard {

// One device of the account as this device has checked it. Only a verified record (its
// certificate is the account's) carries a public key and platform; only those keys verify events.
struct ClipboardDeviceRecord {
    QString deviceId;
    QString status; // "enabled", "disabled" or "revoked"
    bool verified = false;
    QString publicKey; // unpadded base64url Ed25519 key from the certificate; empty when not verified
    QString platform;  // from the certificate; empty when not verified
    QString label;     // the opened label; empty when there is none or it did not open
    qint64 enabledAt = 0;
    qint64 statusChangedAt = 0;
    std::optional<qint64> lastActiveAt;

    // The stored form: "device_id", "status", "verified", "public_key", "platform", "label",
    // "enabled_at", "status_changed_at" and, when known, "last_active_at".
    Json toJson() const;
    // Nullopt when a member is missing or of another type.
    static std::optional<ClipboardDeviceRecord> fromJson(const Json& value);
};

} // namespace tavlimo::clipboard
