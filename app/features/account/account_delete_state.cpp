/*
 * Runs the account deletion page: sendCode() requests an e-mailed code and deleteAccount() spends
 * it. Each checks its guard, raises its flag and starts a detached coroutine, which lowers the
 * flag on failure. The coroutines watch the page through a QPointer, since it may be destroyed
 * while the session answers.
 */
#include "app/features/account/account_delete_state.h"

#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/features/account/account_session_watcher.h"
#include "app/features/account/account_ui.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("AccountDeleteState"));
    return instance;
}

const QString kDeletePurpose = QStringLiteral("delete_account");

} // namespace

AccountDeleteState::AccountDeleteState(QObject* parent) : ScreenState(parent)
{
    connect(&countdown_, &CodeCountdown::changed, this, &AccountDeleteState::stateChanged);
    // The send button's label is translated, so a change of language must refresh it too.
    connect(this, &AccountDeleteState::textsChanged, this, &AccountDeleteState::stateChanged);
}

QString AccountDeleteState::email() const
{
    if (!services())
        return QString();
    const auto& profile = services()->parts().account->state().profile();
    return profile ? profile->email() : QString();
}

void AccountDeleteState::setCode(const QString& typed)
{
    const QString digits = AccountUi::codeDigits(typed);
    if (code_ != digits) {
        code_ = digits;
        errorText_.clear();
        emit stateChanged();
    }
    // Sent even when the kept digits did not change, so that the field drops what was filtered
    // out: with "12" stored, typing "12a" leaves "12" and the field has to read it again.
    emit codeChanged();
}

QString AccountDeleteState::sendCodeLabel() const
{
    if (countdown_.running())
        return texts().accountResendCodeCountdown(countdown_.remaining());
    return texts().accountDeleteSendCode();
}

bool AccountDeleteState::canDelete() const
{
    return code_.size() == AccountUi::codeLength && !deleting_;
}

void AccountDeleteState::sendCode()
{
    if (!canSendCode())
        return;
    // Set before the coroutine starts, so that canSendCode() already refuses a second request.
    sending_ = true;
    errorText_.clear();
    emit stateChanged();
    startDetached(requestCode(email()), logger(), QStringLiteral("Requesting a deletion code failed: "));
}

QCoro::Task<> AccountDeleteState::requestCode(QString email)
{
    QPointer<AccountDeleteState> self(this);
    AuthResult result;
    try {
        result = co_await services()->parts().account->sendCode(std::move(email), kDeletePurpose);
    } catch (...) {
        // An exception becomes a failed result, so that the code below still lowers the flag and
        // shows an error.
        result = AuthResult::fail(AuthErrorType::unknown);
    }
    if (!self)
        co_return;
    sending_ = false;
    if (result.ok()) {
        emit stateChanged();
        emit toastRequested(texts().accountCodeSent());
        // The countdown starts only after a success; a failed request can be repeated at once.
        countdown_.start(services()->clock());
        co_return;
    }
    setErrorText(AccountUi::errorMessage(texts(), result.error()));
}

void AccountDeleteState::deleteAccount()
{
    if (!canDelete())
        return;
    deleting_ = true;
    errorText_.clear();
    emit stateChanged();
    startDetached(runDeletion(code_), logger(), QStringLiteral("Deleting the account failed: "));
}

QCoro::Task<> AccountDeleteState::runDeletion(QString code)
{
    QPointer<AccountDeleteState> self(this);
    // The sign-out that follows a deletion is the user's own: no "session expired" after
    // "account deleted".
    AccountSessionWatcher* watcher = services()->parts().sessionWatcher;
    // Marked before the call, because the session may sign out before the call returns.
    watcher->markUserInitiatedSignOut();
    AuthResult result;
    try {
        result = co_await services()->parts().account->deleteAccount(std::move(code));
    } catch (...) {
        result = AuthResult::fail(AuthErrorType::unknown);
    }
    // Comes before the check of the page: the mark lives in the watcher, and if it stayed after a
    // failure with the page closed, a later expiry could pass for the user's own sign-out.
    if (!result.ok())
        watcher->clearUserInitiatedSignOut();
    if (!self)
        co_return;
    // The deleting flag stays up after a success, so nothing can be sent again while the page is
    // leaving.
    if (result.ok()) {
        emit toastRequested(texts().accountDeleteSuccess());
        emit returnToFirstPage();
        co_return;
    }
    deleting_ = false;
    setErrorText(AccountUi::errorMessage(texts(), result.error()));
}

void AccountDeleteState::setErrorText(const QString& text)
{
    errorText_ = text;
    emit stateChanged();
}

} // namespace tavlimo
