#pragma once

#include <QString>

namespace tavlimo::clipboard {

// The one status the clipboard screens show, by index.
enum class ClipboardUiStatus {
    signedOut,      // no account bound
    disabled,       // account bound, sync off on this device (also after the device limit)
    starting,       // an enable attempt runs
    unlockRequired, // the account keys or session must be renewed by signing in again
    connected,      // enabled, not paused, the native side usable
    paused,         // enabled and paused by the user
    offline,        // enabled, the relay cannot be reached
    locked,         // enabled, the native side reports "locked"
    manualRequired, // enabled, the native side reports "manual_required"
    securityError,  // a check failed; sync is off
    unavailable,    // the service or the keychain cannot serve this device; sync is off
    revoked,        // another device revoked this one; its scope has been retired
};

// "ClipboardUiStatus." followed by the member's name.
QString clipboardUiStatusText(ClipboardUiStatus status);

} // namespace tavlimo::clipboard
