/*
 * Turns the session's state changes into at most one expiry prompt between two sign-ins.
 * ensureStarted() records a baseline and subscribes; onState() then compares each state with the
 * one before and acts on the step away from signedIn. The userInitiated_ and prompted_ flags can
 * silence that step, and the next sign-in resets both.
 */
#include "app/features/account/account_session_watcher.h"

#include "app/core/services/account/account_service.h"
#include "app/core/services/account/orvanta_account_session.h"

namespace tavlimo {

namespace {

std::optional<QString> emailOf(const AccountState& state)
{
    if (!state.profile())
        return std::nullopt;
    return state.profile()->email();
}

} // namespace

AccountSessionWatcher::AccountSessionWatcher(OrvantaAccountSession& session, QObject* parent)
    : QObject(parent), session_(session)
{
}

AccountSessionWatcher::~AccountSessionWatcher()
{
    QObject::disconnect(subscription_);
}

AccountSessionWatcher& AccountSessionWatcher::instance()
{
    // Created on first use and never deleted, so its destructor does not run at exit.
    static auto* watcher = new AccountSessionWatcher(AccountService::instance().session());
    return *watcher;
}

void AccountSessionWatcher::ensureStarted()
{
    if (subscription_)
        return;
    const AccountState& current = session_.state();
    // Without this baseline a session that is already signed in would look signed out, and its
    // first expiry would be passed over.
    lastStatus_ = current.status();
    lastEmail_ = emailOf(current);
    subscription_ = connect(&session_, &OrvantaAccountSession::stateChanged, this,
                            [this](const AccountState& state) { onState(state); });
}

void AccountSessionWatcher::markUserInitiatedSignOut()
{
    userInitiated_ = true;
}

void AccountSessionWatcher::clearUserInitiatedSignOut()
{
    userInitiated_ = false;
}

void AccountSessionWatcher::attachPromptHost(QObject* host)
{
    promptHost_ = host;
}

void AccountSessionWatcher::detachPromptHost(QObject* host)
{
    // A host that leaves late must not remove its successor: after attaching A and then B,
    // detaching A keeps B.
    if (promptHost_ == host)
        promptHost_ = nullptr;
}

void AccountSessionWatcher::onState(const AccountState& state)
{
    const AccountStatus previous = lastStatus_;
    lastStatus_ = state.status();
    if (state.status() == AccountStatus::signedIn) {
        lastEmail_ = emailOf(state);
        prompted_ = false;
        userInitiated_ = false;
        return;
    }
    if (previous != AccountStatus::signedIn)
        return;
    if (userInitiated_) {
        // The mark covers one sign-out only.
        userInitiated_ = false;
        return;
    }
    if (prompted_)
        return;
    // Once between two sign-ins, also when there was nowhere to show it.
    prompted_ = true;
    if (promptHost_)
        emit sessionExpiredPromptRequested(lastEmail_.value_or(QString()));
}

} // namespace tavlimo
