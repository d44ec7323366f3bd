/*
 * Runs one of two controller requests, the permission prompt or the system's settings, and keeps
 * the card blocked meanwhile. Both entry points go through run(), whose running_ flag feeds
 * blocked() and so canRequest().
 */
#include "app/features/clipboard/clipboard_read_access_card_state.h"

#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

#include <exception>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ClipboardReadAccessCardState"));
    return instance;
}

} // namespace

// The order matters: a null controller counts as blocked before busy() is called on it, and
// callers that find the card unblocked may use the controller directly.
bool ClipboardReadAccessCardState::blocked() const { return running_ || !controller() || controller()->busy(); }

bool ClipboardReadAccessCardState::canRequest() const
{
    return !blocked() && controller()->adapter().permissionCanRequest();
}

void ClipboardReadAccessCardState::requestAccess()
{
    if (!blocked())
        startDetached(run(false), logger(), QStringLiteral("Requesting clipboard access failed: "));
}

void ClipboardReadAccessCardState::openSettings()
{
    if (!blocked())
        startDetached(run(true), logger(), QStringLiteral("Opening the clipboard settings failed: "));
}

QCoro::Task<> ClipboardReadAccessCardState::run(bool openSettings)
{
    QPointer<ClipboardReadAccessCardState> self(this);
    running_ = true;
    emit changed();
    auto& clipboard = *controller();
    bool carriedOut = false;
    // The exception is kept rather than left to fly, so that running_ is cleared first; otherwise
    // one failure would block the card for good.
    std::exception_ptr failure;
    try {
        carriedOut = openSettings ? co_await clipboard.openClipboardPermissionSettings()
                                  : co_await clipboard.requestClipboardReadPermission();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // The settings did not open: the user follows their path by hand.
        if (!failure && !carriedOut && openSettings && mounted() && clipboard.accountId() && clipboard.enabled()
            && clipboard.status() == clipboard::ClipboardUiStatus::manualRequired)
            emit infoRequested(texts().clipboardReadAccessTitle(), texts().clipboardReadAccessPath());
        running_ = false;
        emit changed();
    }
    // Rethrown even when the card is gone, so the failure still leaves through the detached task.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tavlimo
