#pragma once

#include "app/core/services/clipboard/clipboard_security_notice.h"

#include <QList>
#include <QString>

namespace tavlimo::clipboard {

class ClipboardDeviceRegistry;
class ClipboardStore;

// The security notices the sync service stored: listed oldest first, each announced once over
// all restarts (marked "notified" when first listed), and acknowledged by the user.
class ClipboardNoticeBook {
public:
    static constexpr int kMaxNotices = 1000;

    struct Listing {
        QList<ClipboardSecurityNotice> all;
        // Listed for the first time and not acknowledged: to be announced now.
        QList<ClipboardSecurityNotice> fresh;
    };

    // `registry` may be null (no sync service): labels and platforms then stay empty.
    static Listing load(ClipboardStore& store, const ClipboardDeviceRegistry* registry);
    // False when the key names no notice.
    static bool acknowledge(ClipboardStore& store, const QString& key);
    // Acknowledges every notice about the device.
    static void acknowledgeDevice(ClipboardStore& store, const QString& deviceId);
};

} // namespace tavlimo::clipboard
