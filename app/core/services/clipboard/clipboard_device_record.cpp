/*
 * Turns a device record into its stored JSON object and back; the registry saves its device list
 * through toJson and rebuilds it with fromJson when it loads.
 */
#include "app/core/services/clipboard/clipboard_device_record.h"

namespace tavlimo::clipboard {

Json ClipboardDeviceRecord::toJson() const
{
    Json json = {
        {"device_id", deviceId.toStdString()},
        {"status", status.toStdString()},
        {"verified", verified},
        {"public_key", publicKey.toStdString()},
        {"platform", platform.toStdString()},
        {"label", label.toStdString()},
        {"enabled_at", enabledAt},
        {"status_changed_at", statusChangedAt},
    };
    // Left out rather than written as null, because fromJson refuses a member that is present but
    // not an integer.
    if (lastActiveAt)
        json["last_active_at"] = *lastActiveAt;
    return json;
}

std::optional<ClipboardDeviceRecord> ClipboardDeviceRecord::fromJson(const Json& value)
{
    const auto deviceId = json::stringField(value, "device_id");
    const auto status = json::stringField(value, "status");
    const auto publicKey = json::stringField(value, "public_key");
    const auto platform = json::stringField(value, "platform");
    const auto label = json::stringField(value, "label");
    const auto enabledAt = json::integerField(value, "enabled_at");
    const auto statusChangedAt = json::integerField(value, "status_changed_at");
    if (!deviceId || !status || !publicKey || !platform || !label || !enabledAt || !statusChangedAt)
        return std::nullopt;
    // A missing or non-boolean "verified" does not reject the record; it reads as false, so doubt
    // never yields a verified device.
    ClipboardDeviceRecord record {*deviceId, *status, json::boolField(value, "verified") == true, *publicKey, *platform,
                                  *label, *enabledAt, *statusChangedAt, std::nullopt};
    // Absence is a valid state and leaves the field empty, while a present value of the wrong type
    // rejects the record.
    if (value.contains("last_active_at")) {
        record.lastActiveAt = json::integerField(value, "last_active_at");
        if (!record.lastActiveAt)
            return std::nullopt;
    }
    return record;
}

} // namespace tavlimo::clipboard
