/*
 * Signs the user in: submit() checks the form and starts signIn(), which awaits the session,
 * reports the outcome and then either announces signedIn() or shows an error. The busy flag keeps
 * a second submit() out during the call.
 */
#include "app/features/account/account_login_state.h"

#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/features/account/account_ui.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("AccountLoginState"));
    return instance;
}

} // namespace

void AccountLoginState::submit()
{
    if (busy() || !canSubmit())
        return;
    if (!AccountUi::isValidEmail(email())) {
        setErrorText(texts().accountErrorInvalidEmail());
        return;
    }
    setBusy(true);
    setErrorText(QString());
    startDetached(signIn(trimmedEmail(), password()), logger(), QStringLiteral("Sign-in failed: "));
}

void AccountLoginState::acceptReturnedEmail(const QString& email)
{
    // An empty address means that there is none to take over, so what the user typed stays.
    if (!email.isEmpty())
        setEmail(email);
}

QCoro::Task<> AccountLoginState::signIn(QString email, QString password)
{
    QPointer<AccountLoginState> self(this);
    ScreenServices* services = this->services();
    AuthResult result;
    try {
        result = co_await session().signIn(std::move(email), std::move(password));
    } catch (...) {
        // The session reports failures as results; anything it raises reads as a network failure.
        result = AuthResult::fail(AuthErrorType::unknown);
    }
    // If the page was closed meanwhile, the outcome is neither reported nor shown.
    if (!self)
        co_return;
    // The callback is optional. It gets no error name and true after a success, or the error's
    // name and false after a failure.
    if (services->parts().loginResult) {
        services->parts().loginResult(
            result.ok() ? std::nullopt : std::optional<QString>(authErrorTypeName(result.error())), result.ok());
    }
    // Busy stays set here, so the form cannot be sent again while the page is being replaced.
    if (result.ok()) {
        emit toastRequested(texts().accountLoginSuccess());
        emit signedIn();
        co_return;
    }
    setBusy(false);
    setErrorText(AccountUi::errorMessage(texts(), result.error()));
}

} // namespace tavlimo
