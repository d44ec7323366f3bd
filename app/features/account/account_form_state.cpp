/*
 * Holds the input, busy flag and error line shared by the account forms. Setters ignore equal
 * values, and an edit of a field goes through inputEdited(), which clears the error and then
 * signals. Derived pages raise the busy flag around their session call and lower it when the call
 * fails.
 */
#include "app/features/account/account_form_state.h"

#include "app/core/config/app_config.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/secret_bytes.h"
#include "app/core/utils/url_opener.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("AccountFormState"));
    return instance;
}

QCoro::Task<> openPrivacyPage(QObject* context, QString link)
{
    co_await UrlOpener::openOrAlert(context, std::move(link), std::nullopt, LaunchMode::inAppWebView);
}

} // namespace

AccountFormState::~AccountFormState()
{
    wipeText(password_);
}

void AccountFormState::setEmail(const QString& email)
{
    if (email_ == email)
        return;
    email_ = email;
    inputEdited();
}

void AccountFormState::setPassword(const QString& password)
{
    if (password_ == password)
        return;
    // The old text is wiped while the member still holds it; after the assignment it could not be
    // reached from here. The equality test above has already ruled out that the argument is this
    // same text.
    wipeText(password_);
    password_ = password;
    inputEdited();
}

void AccountFormState::setPasswordHidden(bool hidden)
{
    if (passwordHidden_ == hidden)
        return;
    passwordHidden_ = hidden;
    emit passwordHiddenChanged();
}

void AccountFormState::openPrivacy(QObject* context)
{
    // No message is passed, so a failure shows the general text for links that cannot be opened.
    startDetached(openPrivacyPage(context, AppConfig::getPrivacyPolicyUrl(texts().localeName())), logger(),
                  QStringLiteral("Opening the privacy page failed: "));
}

OrvantaAccountSession& AccountFormState::session() const
{
    // Needs the services to be set; the pointer is not checked here.
    return *services()->parts().account;
}

void AccountFormState::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

void AccountFormState::setErrorText(const QString& text)
{
    if (errorText_ == text)
        return;
    errorText_ = text;
    emit errorTextChanged();
}

void AccountFormState::inputEdited()
{
    setErrorText(QString());
    emit inputChanged();
}

} // namespace tavlimo
