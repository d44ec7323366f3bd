/*
 * Drives registration and password reset with one form, where the mode picks the session call.
 * sendCode() has a code e-mailed and starts the countdown; submit() then sends the e-mail, code
 * and password. Each validates first, raises its own flag and starts a coroutine that checks the
 * page still exists before touching it. Changes of input, flags and countdown are funnelled into
 * sendStateChanged and submitStateChanged, on which the computed button properties depend.
 */
#include "app/features/account/account_register_state.h"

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
    static const Logger instance(QStringLiteral("AccountRegisterState"));
    return instance;
}

const QString kRegisterPurpose = QStringLiteral("register");

} // namespace

AccountRegisterState::AccountRegisterState(QObject* parent) : AccountFormState(parent)
{
    // Both buttons depend on the fields and on the busy flag. The sending flag, the countdown and
    // the language below affect only the send button.
    for (auto signal : {&AccountFormState::inputChanged, &AccountFormState::busyChanged}) {
        connect(this, signal, this, &AccountRegisterState::sendStateChanged);
        connect(this, signal, this, &AccountRegisterState::submitStateChanged);
    }
    connect(this, &AccountRegisterState::sendingChanged, this, &AccountRegisterState::sendStateChanged);
    connect(this, &AccountRegisterState::countdownChanged, this, &AccountRegisterState::sendStateChanged);
    connect(this, &AccountRegisterState::textsChanged, this, &AccountRegisterState::sendStateChanged);
    connect(&countdown_, &CodeCountdown::changed, this, &AccountRegisterState::countdownChanged);
}

void AccountRegisterState::setMode(FormMode mode)
{
    if (mode_ == mode)
        return;
    mode_ = mode;
    emit modeChanged();
}

void AccountRegisterState::setCode(const QString& typed)
{
    const QString digits = AccountUi::codeDigits(typed);
    if (code_ == digits) {
        // The field still shows what was dropped: have it read the kept digits again.
        if (typed != digits)
            emit inputChanged();
        return;
    }
    code_ = digits;
    inputEdited();
}

bool AccountRegisterState::emailValid() const
{
    return AccountUi::isValidEmail(email());
}

// While the countdown runs the label shows the remaining time; afterwards it offers a resend if a
// code has been sent from this page.
QString AccountRegisterState::sendCodeLabel() const
{
    if (countdown_.running())
        return texts().accountResendCodeCountdown(countdown_.remaining());
    return codeSent_ ? texts().accountResendCode() : texts().accountSendCode();
}

bool AccountRegisterState::canSubmit() const
{
    // The password's length is not tested here: the button stays usable and submit() explains what
    // is wrong.
    return emailValid() && !code_.trimmed().isEmpty() && !password().isEmpty() && !busy();
}

void AccountRegisterState::sendCode()
{
    // These are the conditions of canSendCode() without the e-mail, which is tested separately so
    // that a bad address gets a message and not silence.
    if (sending_ || countdown_.running() || busy())
        return;
    if (!AccountUi::isValidEmail(email())) {
        setErrorText(texts().accountErrorInvalidEmail());
        return;
    }
    setSending(true);
    setErrorText(QString());
    startDetached(requestCode(trimmedEmail()), logger(), QStringLiteral("Requesting a code failed: "));
}

QCoro::Task<> AccountRegisterState::requestCode(QString email)
{
    QPointer<AccountRegisterState> self(this);
    AuthResult result;
    try {
        if (isReset())
            result = co_await session().forgotPassword(std::move(email));
        else
            result = co_await session().sendCode(std::move(email), kRegisterPurpose);
    } catch (...) {
        // Without this an exception would skip setSending(false) and leave the send button
        // disabled.
        result = AuthResult::fail(AuthErrorType::unknown);
    }
    if (!self)
        co_return;
    setSending(false);
    if (!result.ok()) {
        setErrorText(AccountUi::errorMessage(texts(), result.error()));
        co_return;
    }
    codeSent_ = true;
    // codeSent has no signal of its own and was still false when setSending() signalled above, so
    // it is announced again.
    emit sendingChanged();
    countdown_.start(services()->clock());
    emit toastRequested(texts().accountCodeSent());
}

void AccountRegisterState::submit()
{
    if (busy())
        return;
    if (!AccountUi::isValidEmail(email())) {
        setErrorText(texts().accountErrorInvalidEmail());
        return;
    }
    if (!AccountUi::isAcceptedPasswordLength(password())) {
        setErrorText(texts().accountErrorPasswordLength());
        return;
    }
    setBusy(true);
    setErrorText(QString());
    startDetached(createOrReset(trimmedEmail(), code_.trimmed(), password()), logger(),
                  isReset() ? QStringLiteral("Password reset failed: ") : QStringLiteral("Registration failed: "));
}

QCoro::Task<> AccountRegisterState::createOrReset(QString email, QString code, QString password)
{
    QPointer<AccountRegisterState> self(this);
    // The mode is fixed before the wait, so that a change during the call cannot mix one mode's
    // request with the other's ending.
    const bool reset = isReset();
    AuthResult result;
    try {
        // The e-mail is copied and not moved in either call, because finishedWithEmail() needs it
        // afterwards.
        if (reset)
            result = co_await session().resetPassword(std::move(code), email, std::move(password));
        else
            result = co_await session().registerAccount(std::move(code), email, std::move(password));
    } catch (...) {
        result = AuthResult::fail(AuthErrorType::unknown);
    }
    if (!self)
        co_return;
    if (!result.ok()) {
        // Only a failure frees the form; after a success it stays busy while the page closes.
        setBusy(false);
        setErrorText(AccountUi::errorMessage(texts(), result.error()));
        co_return;
    }
    if (reset) {
        emit toastRequested(texts().accountResetSuccess());
        emit finishedWithEmail(email);
    } else if (session().isSignedIn()) {
        // The session may already be signed in after a registration, and then the account page
        // follows. Otherwise the e-mail goes back to the sign-in page, as after a reset but
        // without a toast.
        emit toastRequested(texts().accountRegisterSuccess());
        emit accountPageRequested();
    } else {
        emit finishedWithEmail(email);
    }
}

void AccountRegisterState::setSending(bool sending)
{
    // Signals only a real change, since sendingChanged also refreshes the send button.
    if (sending_ == sending)
        return;
    sending_ = sending;
    emit sendingChanged();
}

} // namespace tavlimo
