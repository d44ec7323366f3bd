#pragma once

#include "app/core/utils/json.h"

#include <QString>

#include <optional>

namespace tavlimo {

enum class AccountStatus { signedIn, signedOut };

// The signed-in account as the screens and services know it.
class AccountProfile {
public:
    AccountProfile(QString accountId, QString email, std::optional<QString> displayName = std::nullopt);

    const QString& accountId() const { return accountId_; }
    const QString& email() const { return email_; }
    const std::optional<QString>& displayName() const { return displayName_; }

    // The nickname when it has more than blanks, else the e-mail's local part when the "@" is
    // not its first character, else the whole e-mail.
    QString shownName() const;

    // {"accountId", "email", "displayName" (null when absent)}
    Json toJson() const;
    // nullopt unless "accountId" and "email" are text and "displayName" is text, null or absent.
    static std::optional<AccountProfile> fromJson(const Json& value);

    bool operator==(const AccountProfile& other) const = default;

private:
    QString accountId_;
    QString email_;
    std::optional<QString> displayName_;
};

class AccountState {
public:
    static AccountState signedOut() { return AccountState(AccountStatus::signedOut, std::nullopt); }
    static AccountState signedIn(AccountProfile profile) { return AccountState(AccountStatus::signedIn, std::move(profile)); }

    AccountStatus status() const { return status_; }
    const std::optional<AccountProfile>& profile() const { return profile_; }
    bool isSignedIn() const { return status_ == AccountStatus::signedIn; }

    bool operator==(const AccountState& other) const = default;

private:
    AccountState(AccountStatus status, std::optional<AccountProfile> profile)
        : status_(status), profile_(std::move(profile)) {}

    AccountStatus status_;
    std::optional<AccountProfile> profile_;
};

// Why an account operation failed. The screens map several members to messages of their own
// and the rest to the network message; the sign-in screen reports the member's name.
enum class AuthErrorType {
    none,
    network,
    invalidCredentials,
    invalidCode,
    emailTaken,
    emailNotFound,
    rateLimited,
    mfaRequired,
    passwordPolicy,
    recoveryCodeInvalid,
    recoveryNotEnabled,
    upgradeRequired,
    keyUnavailable,
    server,
    unknown,
    // No usable account service origin is configured: nothing was sent.
    serviceNotConfigured,
};

// The member's name as declared ("invalidCredentials" …).
QString authErrorTypeName(AuthErrorType type);

// What every account operation returns instead of raising.
class AuthResult {
public:
    // A result nobody set is no success.
    AuthResult() = default;
    static AuthResult success() { return AuthResult(AuthErrorType::none); }
    static AuthResult fail(AuthErrorType error) { return AuthResult(error); }

    bool ok() const { return error_ == AuthErrorType::none; }
    AuthErrorType error() const { return error_; }

    bool operator==(const AuthResult& other) const = default;

private:
    explicit AuthResult(AuthErrorType error) : error_(error) {}

    AuthErrorType error_ = AuthErrorType::unknown;
};

} // namespace tavlimo
