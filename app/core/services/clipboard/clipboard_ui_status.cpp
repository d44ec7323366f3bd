/*
 * Turns a status into its text through a table indexed by the enum's integer value.
 */
#include "app/core/services/clipboard/clipboard_ui_status.h"

namespace tavlimo::clipboard {

QString clipboardUiStatusText(ClipboardUiStatus status)
{
    // Must match the enum's order and length: paused is 5 and picks the sixth name, so a member
    // added there needs its name at the same position here.
    static const char* const names[] = {"signedOut", "disabled", "starting", "unlockRequired",
                                        "connected", "paused",   "offline",  "locked",
                                        "manualRequired", "securityError", "unavailable", "revoked"};
    return QStringLiteral("ClipboardUiStatus.") + QLatin1String(names[static_cast<int>(status)]);
}

} // namespace tavlimo::clipboard
