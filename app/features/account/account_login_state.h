#pragma once

#include "app/features/account/account_form_state.h"

#include <QCoroTask>

namespace tavlimo {

// The sign-in page: an e-mail and a password, one call to the account session, the outcome
// reported to the analytics and shown. A success replaces the page by the account page.
class AccountLoginState : public AccountFormState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY inputChanged FINAL)
public:
    using AccountFormState::AccountFormState;

    // The format of the e-mail is tested by submit().
    bool canSubmit() const { return !trimmedEmail().isEmpty() && !password().isEmpty(); }

    Q_INVOKABLE void submit();
    // The registration or reset page closed with the e-mail the user should sign in with.
    Q_INVOKABLE void acceptReturnedEmail(const QString& email);

signals:
    void signedIn();

private:
    QCoro::Task<> signIn(QString email, QString password);
};

} // namespace tavlimo
