#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavlimo::clipboard {

// One device of the account as the clipboard screens list it.
struct ClipboardDeviceView {
    QString deviceId;
    QString status; // the registry's, "enabled" or another
    QString label;
    QString platform;
    bool isThisDevice = false;
    bool verified = false;
    std::optional<QDateTime> lastActiveAt;
};

} // namespace tavlimo::clipboard
