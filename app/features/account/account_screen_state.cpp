/*
 * Backs the account page: it reads the e-mail and id from the session's current profile, and runs
 * the auto-connect switch and sign-out as detached coroutines. Those coroutines hold a QPointer to
 * this object, because the page may be destroyed while they are suspended. loaded_ holds the
 * switch back until mount() has read the stored value, and busy_ admits one sign-out at a time.
 */
#include "app/features/account/account_screen_state.h"

#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/settings_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/features/account/account_session_watcher.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("AccountScreenState"));
    return instance;
}

} // namespace

QString AccountScreenState::email() const
{
    if (!services())
        return QString();
    const auto& profile = services()->parts().account->state().profile();
    return profile ? profile->email() : QString();
}

QString AccountScreenState::accountId() const
{
    if (!services())
        return QString();
    const auto& profile = services()->parts().account->state().profile();
    return profile ? profile->accountId() : QString();
}

QString AccountScreenState::shownAccountId() const
{
    const QString id = accountId();
    if (id.size() <= shownIdLength)
        return id;
    // An id of "abcdef123456" is shown as "abcdef12…", while one of exactly eight characters is
    // returned whole above.
    return id.left(shownIdLength) + QChar(0x2026);
}

void AccountScreenState::mount()
{
    startDetached(loadAutoConnect(), logger(), QStringLiteral("Reading auto-connect failed: "));
}

QCoro::Task<> AccountScreenState::loadAutoConnect()
{
    QPointer<AccountScreenState> self(this);
    const bool stored = co_await services()->parts().settings->accountAutoConnect();
    if (!self)
        co_return;
    autoConnect_ = stored;
    loaded_ = true;
    emit autoConnectChanged();
}

void AccountScreenState::setAutoConnect(bool enabled)
{
    // Until the read finishes, autoConnect_ is only its default, and a change made now could be
    // overwritten by the value still on its way.
    if (!loaded_)
        return;
    startDetached(applyAutoConnect(enabled), logger(), QStringLiteral("Changing auto-connect failed: "));
}

QCoro::Task<> AccountScreenState::applyAutoConnect(bool enabled)
{
    QPointer<AccountScreenState> self(this);
    // Fetched before the first await, because the last step below also runs when the page is gone
    // and must not go through this object.
    ScreenServices* services = this->services();
    co_await services->parts().settings->setAccountAutoConnect(enabled);
    // Reached only once the setting is stored: if storing throws, autoConnect_ keeps its old value
    // and the hook below is not called.
    if (self) {
        autoConnect_ = enabled;
        emit autoConnectChanged();
    }
    if (services->parts().autoConnectToggled)
        co_await services->parts().autoConnectToggled(enabled);
}

void AccountScreenState::copyAccountId()
{
    startDetached(services()->parts().copyText(accountId()), logger(), QStringLiteral("Copying the account id failed: "));
    emit toastRequested(texts().accountIdCopied());
}

void AccountScreenState::signOut()
{
    if (busy_)
        return;
    setBusy(true);
    startDetached(runSignOut(), logger(), QStringLiteral("Signing out failed: "));
}

QCoro::Task<> AccountScreenState::runSignOut()
{
    QPointer<AccountScreenState> self(this);
    AccountSessionWatcher* watcher = services()->parts().sessionWatcher;
    // The mark must be set before the call, since the session may report the signed-out state
    // while signOut() is still running.
    watcher->markUserInitiatedSignOut();
    bool failed = false;
    try {
        co_await services()->parts().account->signOut();
    } catch (...) {
        failed = true;
    }
    if (failed) {
        // Still signed in: the next sign-out that nobody asked for must be told.
        watcher->clearUserInitiatedSignOut();
        logger().warning(QStringLiteral("Sign-out failed"));
    }
    // The watcher's mark is settled above whether or not the page still exists; everything from
    // here on uses members.
    if (!self)
        co_return;
    if (failed) {
        setBusy(false);
        emit toastRequested(texts().accountErrorNetwork());
        co_return;
    }
    // busy_ stays set after a success, so further signOut() calls on this object do nothing.
    emit returnToFirstPage();
}

void AccountScreenState::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

} // namespace tavlimo
