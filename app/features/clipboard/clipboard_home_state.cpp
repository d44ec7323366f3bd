/*
 * Translates the clipboard controller's status, error code and settings into what the page
 * displays, and turns the page's input into controller operations. The getters compute their
 * values on each read and fall back to false or empty without a controller. Operations are started
 * detached, and their effect comes back as a new controller state rather than as a return value.
 * The one thing remembered here is whether sign-in was opened because an unlock was required,
 * which decides what happens when that page closes.
 */
#include "app/features/clipboard/clipboard_home_state.h"

#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/clipboard/clipboard_controller.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/features/clipboard/clipboard_ui.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QUrl>

namespace tavlimo {

using clipboard::ClipboardUiStatus;

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ClipboardHomeState"));
    return instance;
}

// The id is what runStatusAction() later receives, so a new button needs a branch there too.
QVariantMap button(const QString& id, const QString& text, bool enabled, bool destructive = false)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("text"), text},
            {QStringLiteral("enabled"), enabled},
            {QStringLiteral("destructive"), destructive}};
}

} // namespace

bool ClipboardHomeState::signedOut() const
{
    if (!controller())
        return false;
    return controller()->status() == ClipboardUiStatus::signedOut;
}

bool ClipboardHomeState::accountBound() const
{
    if (!controller())
        return false;
    return controller()->accountId().has_value();
}

bool ClipboardHomeState::enabled() const
{
    if (!controller())
        return false;
    return controller()->enabled();
}

// Starting counts as on, so the switch holds its position while enabling is under way and
// enabled() may still be false.
bool ClipboardHomeState::switchOn() const
{
    if (!controller())
        return false;
    return controller()->enabled() || controller()->status() == ClipboardUiStatus::starting;
}

// Locked while starting; enabling is then stopped through the status row's cancel button instead.
bool ClipboardHomeState::switchUsable() const
{
    if (!controller())
        return false;
    return accountBound() && !controller()->busy() && controller()->status() != ClipboardUiStatus::starting;
}

// Not simply the opposite of switchOn(): without a controller both are false, so no introduction
// is displayed.
bool ClipboardHomeState::showIntro() const
{
    if (!controller())
        return false;
    return !switchOn();
}

// Some states are silent: signed out has no note, disabled has one only for the device limit, and
// connected only when at most one device is enabled. With two enabled devices a connected page has
// no note; with one it says that this is the only device.
QString ClipboardHomeState::statusNote() const
{
    if (!controller())
        return QString();
    const auto& clipboard = *controller();
    switch (clipboard.status()) {
    case ClipboardUiStatus::signedOut:
        return QString();
    case ClipboardUiStatus::disabled:
        return clipboard.lastError() == QStringLiteral("device_limit") ? texts().clipboardDeviceLimit() : QString();
    case ClipboardUiStatus::connected:
        return clipboard.enabledDeviceCount() <= 1 ? texts().clipboardOnlyDevice() : QString();
    default:
        return ClipboardUi::clipboardStatus(texts(), clipboard);
    }
}

// Limited to a connected, enabled sync, where the note does not carry the error. In most other
// states the note comes from clipboardStatus(), so a second line here could say the same thing
// twice.
QString ClipboardHomeState::statusError() const
{
    if (!controller())
        return QString();
    const auto& clipboard = *controller();
    if (clipboard.enabled() && clipboard.status() == ClipboardUiStatus::connected && clipboard.lastError())
        return ClipboardUi::clipboardError(texts(), clipboard.lastError());
    return QString();
}

// A sign appears only beside a note or an error. For example, connected with two enabled devices
// and no error gives an empty string; the same state with an error gives "info", or "spinner"
// while the controller is busy.
QString ClipboardHomeState::statusSign() const
{
    if (!controller())
        return QString();
    if (statusNote().isEmpty() && statusError().isEmpty())
        return QString();
    const auto& clipboard = *controller();
    const ClipboardUiStatus status = clipboard.status();
    // Tested before the switch, so work in progress takes precedence over the sign of the status
    // itself.
    if (status == ClipboardUiStatus::starting || (clipboard.busy() && clipboard.enabled()))
        return QStringLiteral("spinner");
    switch (status) {
    case ClipboardUiStatus::securityError:
    case ClipboardUiStatus::revoked:
        return QStringLiteral("shield");
    case ClipboardUiStatus::disabled:
    case ClipboardUiStatus::connected:
    case ClipboardUiStatus::paused:
        return QStringLiteral("info");
    default:
        return QStringLiteral("attention");
    }
}

// While the controller is busy the buttons stay in place but are disabled, cancel excepted. A
// state without a remedy on this page, such as disabled or connected, yields an empty list.
QVariantList ClipboardHomeState::statusActions() const
{
    if (!controller())
        return QVariantList();
    const auto& clipboard = *controller();
    const bool usable = !clipboard.busy();
    switch (clipboard.status()) {
    case ClipboardUiStatus::starting:
        // Enabling can always be cancelled.
        return {button(QStringLiteral("cancel"), texts().cancel(), true)};
    case ClipboardUiStatus::unlockRequired:
    case ClipboardUiStatus::revoked:
        return {button(QStringLiteral("signIn"), texts().clipboardSignInAgain(), usable)};
    case ClipboardUiStatus::paused:
        return {button(QStringLiteral("resume"), texts().clipboardResume(), usable)};
    case ClipboardUiStatus::securityError:
    case ClipboardUiStatus::unavailable: {
        QVariantList buttons{button(QStringLiteral("retry"), texts().clipboardRetry(), usable)};
        // Reset is added after retry, and only when the controller's state calls for it; it is the
        // one button marked destructive.
        if (ClipboardUi::clipboardNeedsReset(clipboard))
            buttons << button(QStringLiteral("reset"), texts().clipboardReset(), usable, true);
        return buttons;
    }
    default:
        return {};
    }
}

bool ClipboardHomeState::showReadAccess() const
{
    if (!controller())
        return false;
    return controller()->enabled() && controller()->status() == ClipboardUiStatus::manualRequired;
}

bool ClipboardHomeState::showDevices() const
{
    if (!controller())
        return false;
    return accountBound() && !controller()->devices().isEmpty();
}

// With sync on, the section appears even without records, so historyEmpty() can be told to the
// user. With sync off, it remains only while there are records left to display.
bool ClipboardHomeState::showRecent() const
{
    if (!controller())
        return false;
    return controller()->historyVisible() && (controller()->enabled() || !controller()->history().isEmpty());
}

bool ClipboardHomeState::historyEmpty() const
{
    if (!controller())
        return false;
    return controller()->history().isEmpty();
}

// Offered only when the history holds more than the page lists: 5 records give an empty string, 6
// give the text with the full count of 6.
QString ClipboardHomeState::viewAllText() const
{
    if (!controller())
        return QString();
    const auto count = controller()->history().size();
    return count > recentCount ? texts().clipboardViewAll(int(count)) : QString();
}

bool ClipboardHomeState::paused() const
{
    if (!controller())
        return false;
    return controller()->paused();
}

// Without a controller the map is empty, so a reader finds the keys absent rather than set to
// false.
QVariantMap ClipboardHomeState::preferences() const
{
    if (!controller())
        return QVariantMap();
    const auto& clipboard = *controller();
    return {{QStringLiteral("send"), clipboard.send()},
            {QStringLiteral("receive"), clipboard.receive()},
            {QStringLiteral("autoApply"), clipboard.autoApply()},
            {QStringLiteral("text"), clipboard.text()},
            {QStringLiteral("image"), clipboard.image()}};
}

QString ClipboardHomeState::optionsFooter() const
{
    if (!controller())
        return QString();
    return paused() ? texts().clipboardPauseHelp() : texts().clipboardOrderHelp();
}

// Keeps just the host, dropping scheme, port and path. An origin that strict parsing rejects gives
// an empty string.
QString ClipboardHomeState::serverHost() const
{
    if (!controller())
        return QString();
    return QUrl(controller()->origin(), QUrl::StrictMode).host();
}

QString ClipboardHomeState::retentionText() const
{
    if (!controller())
        return QString();
    return QStringList{texts().clipboardRetentionLocal(), texts().clipboardRetentionCloud(),
                       texts().clipboardRetentionPending(), texts().clipboardExpiryHelp()}
        .join(QStringLiteral("\n\n"));
}

// Checks again on entry, since the switch may be pressed just as the controller becomes busy or
// starts enabling.
void ClipboardHomeState::setEnabled(bool on)
{
    if (!switchUsable())
        return;
    startDetached(runAction(controller()->setEnabled(on)), logger(), QStringLiteral("Switching sync failed: "));
}

// The ids must match those given out by statusActions(); an unknown one does nothing. Reset and
// sign-in only emit a signal, because the first needs a confirmation, after which reset() does the
// work, and the second needs its own page.
void ClipboardHomeState::runStatusAction(const QString& id)
{
    auto& clipboard = *controller();
    if (id == QLatin1String("cancel"))
        startDetached(runAction(clipboard.cancelEnable()), logger(), QStringLiteral("Cancelling failed: "));
    else if (id == QLatin1String("resume"))
        startDetached(runVoidAction(clipboard.setPaused(false)), logger(), QStringLiteral("Resuming failed: "));
    else if (id == QLatin1String("retry"))
        startDetached(runAction(clipboard.setEnabled(true)), logger(), QStringLiteral("Retrying failed: "));
    else if (id == QLatin1String("reset"))
        emit resetConfirmationRequested();
    else if (id == QLatin1String("signIn"))
        emit signInRequested();
}

// Ignored while busy, so the change is dropped, not queued; the option keeps the controller's
// value.
void ClipboardHomeState::setPreference(const QString& name, bool value)
{
    if (busy())
        return;
    startDetached(clipboardAction(controller()->setPreference(name, value)), logger(),
                  QStringLiteral("Changing an option failed: "));
}

void ClipboardHomeState::setPaused(bool paused)
{
    if (busy())
        return;
    startDetached(clipboardAction(controller()->setPaused(paused)), logger(), QStringLiteral("Pausing failed: "));
}

// Call before the sign-in page opens: the status is recorded now because signing in can change it.
// Without an account service or a profile there is no e-mail to prefill and the result is empty.
QString ClipboardHomeState::beginSignIn()
{
    signInFromUnlockRequired_ = controller()->status() == ClipboardUiStatus::unlockRequired;
    const OrvantaAccountSession* account = services()->parts().account;
    if (!account || !account->state().profile())
        return QString();
    return account->state().profile()->email();
}

// Resumes enabling only if sign-in began from unlockRequired and that status still stands with an
// account bound. A sign-in begun from revoked therefore starts nothing here. The flag is cleared
// whatever the outcome, so a second close cannot enable sync again.
void ClipboardHomeState::signInClosed()
{
    const bool wasUnlockRequired = std::exchange(signInFromUnlockRequired_, false);
    if (wasUnlockRequired && accountBound() && controller()->status() == ClipboardUiStatus::unlockRequired)
        startDetached(runAction(controller()->setEnabled(true)), logger(), QStringLiteral("Enabling failed: "));
}

void ClipboardHomeState::reset()
{
    startDetached(runAction(controller()->resetSync()), logger(), QStringLiteral("Resetting failed: "));
}

// Drops the operation's bool so that it fits startDetached(). The task is taken by value, which
// keeps it alive in this coroutine's frame until it finishes.
QCoro::Task<> ClipboardHomeState::runAction(QCoro::Task<bool> operation)
{
    co_await operation;
}

QCoro::Task<> ClipboardHomeState::runVoidAction(QCoro::Task<> operation)
{
    co_await operation;
}

} // namespace tavlimo
