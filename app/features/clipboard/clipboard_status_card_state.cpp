/*
 * Computes the status card's texts and alarm flag from the controller on each read and keeps
 * nothing itself; the inherited changed signal tells the view to read them again.
 */
#include "app/features/clipboard/clipboard_status_card_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/features/clipboard/clipboard_ui.h"

namespace tavlimo {

using clipboard::ClipboardUiStatus;

QString ClipboardStatusCardState::statusText() const
{
    return controller() ? ClipboardUi::clipboardStatus(texts(), *controller()) : QString();
}

QString ClipboardStatusCardState::errorText() const
{
    const auto* clipboard = controller();
    // With sync off, a remaining error code gives no text here, though statusText() may still word
    // it, as it does for device_limit.
    if (!clipboard || !clipboard->enabled() || !clipboard->lastError())
        return QString();
    return ClipboardUi::clipboardError(texts(), clipboard->lastError());
}

bool ClipboardStatusCardState::alarm() const
{
    const auto* clipboard = controller();
    return clipboard
        && (clipboard->status() == ClipboardUiStatus::securityError
            || clipboard->status() == ClipboardUiStatus::revoked);
}

} // namespace tavlimo
