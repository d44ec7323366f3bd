#pragma once

#include "app/core/services/clipboard/clipboard_ui_status.h"

#include <QString>

#include <exception>
#include <optional>

namespace tavlimo::clipboard {

// What one failure of controller work does to the controller's state.
struct ClipboardErrorOutcome {
    bool enabled = false;
    ClipboardUiStatus status = ClipboardUiStatus::securityError;
    std::optional<QString> lastError;
    // The device was revoked by another: its scope is retired.
    bool retire = false;
    // The relay forgot this device: enable it once more, as a task of its own.
    bool reenable = false;
};

// The one table from failures to status and error code, tried in order. A failure whose type
// carries no code (format, state, argument and guard errors) ends in securityError, "security".
ClipboardErrorOutcome mapClipboardFailure(const std::exception_ptr& failure, bool enabled, bool reenableTried);

// The relay's or the local code of a failure, when its type carries one.
std::optional<QString> clipboardFailureCode(const std::exception_ptr& failure);

} // namespace tavlimo::clipboard
