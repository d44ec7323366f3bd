#pragma once

#include <QDateTime>
#include <QString>

namespace tavlimo::clipboard {

// One stored security notice: a device enabled or revoked, or the account's keys reset, by
// another device.
struct ClipboardSecurityNotice {
    QString key; // "ui-notice/" + the security event's cursor in 20 digits
    QString deviceId;
    QString kind; // "device_enabled", "device_revoked" or "generation_reset"
    QString label;    // of that device when the registry holds it verified, else empty
    QString platform; // likewise
    QDateTime detectedAt;
    bool acknowledged = false;
};

} // namespace tavlimo::clipboard
