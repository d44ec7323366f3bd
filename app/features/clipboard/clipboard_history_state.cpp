/*
 * Decides whether the history list or an explanatory text is displayed, and starts a manual
 * refresh when the controller allows it. Nothing is stored here: each answer is worked out from
 * the controller when asked.
 */
#include "app/features/clipboard/clipboard_history_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/features/clipboard/clipboard_ui.h"
#include "app/l10n/app_localizations.h"

namespace tavlimo {

// The order matters: a missing account is reported before a hidden history, and a hidden history
// before an empty one, so "empty" is said only of a history that may be seen.
QString ClipboardHistoryState::message() const
{
    if (!controller())
        return QString();
    const auto& clipboard = *controller();
    if (!clipboard.accountId())
        return texts().clipboardSignInPrompt();
    if (!clipboard.historyVisible())
        return ClipboardUi::clipboardStatus(texts(), clipboard);
    if (clipboard.history().isEmpty())
        return texts().clipboardEmpty();
    return QString();
}

bool ClipboardHistoryState::canRefresh() const
{
    if (!controller())
        return false;
    const auto& clipboard = *controller();
    return !clipboard.busy() && clipboard.accountId() && clipboard.enabled();
}

// Tests the condition again because the call can arrive after the controller has become busy or
// sync was switched off.
void ClipboardHistoryState::refresh()
{
    if (!canRefresh())
        return;
    static const Logger logger(QStringLiteral("ClipboardHistoryState"));
    startDetached(clipboardAction(controller()->refresh()), logger, QStringLiteral("Refreshing failed: "));
}

} // namespace tavlimo
