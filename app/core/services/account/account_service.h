#pragma once

#include "app/core/services/account/account_models.h"

#include <QCoroTask>

namespace tavlimo {

// The account facade. Sign-in is not part of this build yet: the session is always signed out.
class AccountService {
public:
    static AccountService& instance();

    // Restores a saved sign-in; with none saved there is nothing to restore.
    QCoro::Task<> restore();
    const AccountState& state() const { return state_; }
    bool isSignedIn() const { return state_.isSignedIn(); }

private:
    AccountState state_ = AccountState::signedOut();
};

} // namespace tavlimo
