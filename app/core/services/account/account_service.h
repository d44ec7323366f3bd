#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

struct AccountProfile {
    QString accountId;
};

// The account facade. Sign-in is not part of this build yet: the session is always signed out.
class AccountService {
public:
    static AccountService& instance();

    // Restores a saved sign-in; with none saved there is nothing to restore.
    QCoro::Task<> restore();
    std::optional<AccountProfile> profile() const { return profile_; }
    bool isSignedIn() const { return profile_.has_value(); }

private:
    std::optional<AccountProfile> profile_;
};

} // namespace tavlimo
