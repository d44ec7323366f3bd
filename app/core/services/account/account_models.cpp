/*
 * Converts account data into the forms needed outside: a profile into a text to show and into JSON
 * and back, an error type into its name. The two JSON methods share their three field names, so a
 * field renamed in one must be renamed in the other. A profile cannot be read without its account
 * id and e-mail, while the display name is optional throughout.
 */
#include "app/core/services/account/account_models.h"

namespace tavlimo {

AccountProfile::AccountProfile(QString accountId, QString email, std::optional<QString> displayName)
    : accountId_(std::move(accountId))
    , email_(std::move(email))
    , displayName_(std::move(displayName))
{
}

QString AccountProfile::shownName() const
{
    // A name made of blanks only counts as none and falls through to the e-mail.
    if (displayName_) {
        const QString trimmed = displayName_->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    const qsizetype at = email_.indexOf(QLatin1Char('@'));
    // With '@' at index 2 the first two characters are shown. At index 0 nothing would be left,
    // and without '@' indexOf gives -1, so both cases show the whole text.
    if (at >= 1)
        return email_.left(at);
    return email_;
}

Json AccountProfile::toJson() const
{
    Json map = Json::object();
    map["accountId"] = json::toStd(accountId_);
    map["email"] = json::toStd(email_);
    map["displayName"] = json::stringOrNull(displayName_);
    return map;
}

std::optional<AccountProfile> AccountProfile::fromJson(const Json& value)
{
    const auto accountId = json::stringField(value, "accountId");
    const auto email = json::stringField(value, "email");
    if (!accountId || !email)
        return std::nullopt;
    std::optional<QString> displayName;
    // A missing or null name leaves the optional unset, but a value of another kind, such as a
    // number, rejects the whole profile. An empty string is kept, and shownName passes over it.
    if (const auto it = value.find("displayName"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return std::nullopt;
        displayName = json::toQString(it->get<std::string>());
    }
    return AccountProfile(*accountId, *email, displayName);
}

QString authErrorTypeName(AuthErrorType type)
{
    // There is no default case, so a compiler that checks enum switches can report an enumerator
    // added without a name.
    switch (type) {
    case AuthErrorType::none: return QStringLiteral("none");
    case AuthErrorType::network: return QStringLiteral("network");
    case AuthErrorType::invalidCredentials: return QStringLiteral("invalidCredentials");
    case AuthErrorType::invalidCode: return QStringLiteral("invalidCode");
    case AuthErrorType::emailTaken: return QStringLiteral("emailTaken");
    case AuthErrorType::emailNotFound: return QStringLiteral("emailNotFound");
    case AuthErrorType::rateLimited: return QStringLiteral("rateLimited");
    case AuthErrorType::mfaRequired: return QStringLiteral("mfaRequired");
    case AuthErrorType::passwordPolicy: return QStringLiteral("passwordPolicy");
    case AuthErrorType::recoveryCodeInvalid: return QStringLiteral("recoveryCodeInvalid");
    case AuthErrorType::recoveryNotEnabled: return QStringLiteral("recoveryNotEnabled");
    case AuthErrorType::upgradeRequired: return QStringLiteral("upgradeRequired");
    case AuthErrorType::keyUnavailable: return QStringLiteral("keyUnavailable");
    case AuthErrorType::server: return QStringLiteral("server");
    case AuthErrorType::unknown: return QStringLiteral("unknown");
    case AuthErrorType::serviceNotConfigured: return QStringLiteral("serviceNotConfigured");
    }
    // Reached by a value that no case names, such as an out-of-range integer cast to the type.
    return QStringLiteral("unknown");
}

} // namespace tavlimo
