#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo {

// One connection waiting for the six-digit code. Rotation, key and device-information updates
// store a new copy; only `attempts` and `status` change in place.
struct VerificationRequest {
    QString code;
    QString verificationId;
    qint64 codeIssuedAt = 0;
    qint64 createdAt = 0;
    std::optional<QString> ip;
    std::optional<Json> deviceInfo;
    QString status = QStringLiteral("pending");
    int attempts = 0;
    std::optional<QString> publicKey;
    std::optional<QString> deviceId;
    QString deviceType = QStringLiteral("Unknown");
    bool anonymous = false;
    // The short id of the connection id, worked out once when the request is created.
    QString shortLabel;

    QString deviceName() const;
    QString deviceIcon() const;

    // The first of "name", "deviceType" that is text and not blank; returned untrimmed.
    static std::optional<QString> shownNameOf(const std::optional<Json>& deviceInfo);
    // The fields of a connection's device information that the logs name, as they came.
    static QString describe(const std::optional<Json>& deviceInfo);
};

} // namespace tavlimo
