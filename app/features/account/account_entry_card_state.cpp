/*
 * Keeps a copy of the session's account state for the settings card, refreshed by a subscription
 * that lasts from mount() to unmount().
 */
#include "app/features/account/account_entry_card_state.h"

#include "app/core/services/account/orvanta_account_session.h"
#include "app/features/account/account_session_watcher.h"
#include "app/features/common/screen_services.h"

namespace tavlimo {

AccountEntryCardState::~AccountEntryCardState()
{
    unmount();
}

QString AccountEntryCardState::initial() const
{
    const QString name = shownName();
    return name.isEmpty() ? QStringLiteral("?") : QString(name.front()).toUpper();
}

void AccountEntryCardState::mount()
{
    // The services must be set before the card is mounted.
    const ScreenServices::Parts& parts = services()->parts();
    parts.sessionWatcher->ensureStarted();
    // Shows the present state at once, since the subscription reports only later changes.
    show(parts.account->state());
    // Mounting twice keeps the one connection, so that a change is not shown twice.
    if (!subscription_)
        subscription_ = connect(parts.account, &OrvantaAccountSession::stateChanged, this,
                                [this](const AccountState& state) { show(state); });
}

void AccountEntryCardState::unmount()
{
    QObject::disconnect(subscription_);
    subscription_ = {};
}

void AccountEntryCardState::show(const AccountState& state)
{
    state_ = state;
    emit accountChanged();
}

} // namespace tavlimo
