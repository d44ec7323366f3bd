#pragma once

#include "app/features/account/account_form_state.h"
#include "app/features/account/code_countdown.h"

#include <QCoroTask>

namespace tavlimo {

// The registration page and, in its other mode, the password-reset page: an e-mail with a
// send-code button, the e-mailed code and a password.
class AccountRegisterState : public AccountFormState {
    Q_OBJECT
    QML_ELEMENT
    // The view chooses the mode as a flag: QML names no lower-case enumerator.
    Q_PROPERTY(bool isReset READ isReset WRITE setReset NOTIFY modeChanged FINAL)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY inputChanged FINAL)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged FINAL)
    Q_PROPERTY(bool codeSent READ codeSent NOTIFY sendingChanged FINAL)
    Q_PROPERTY(int countdown READ countdown NOTIFY countdownChanged FINAL)
    Q_PROPERTY(bool canSendCode READ canSendCode NOTIFY sendStateChanged FINAL)
    Q_PROPERTY(QString sendCodeLabel READ sendCodeLabel NOTIFY sendStateChanged FINAL)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY submitStateChanged FINAL)
public:
    enum class FormMode { registerAccount, resetPassword };

    explicit AccountRegisterState(QObject* parent = nullptr);

    FormMode mode() const { return mode_; }
    void setMode(FormMode mode);
    bool isReset() const { return mode_ == FormMode::resetPassword; }
    void setReset(bool reset) { setMode(reset ? FormMode::resetPassword : FormMode::registerAccount); }
    QString code() const { return code_; }
    // Keeps the digits of what was typed or pasted, at most six.
    void setCode(const QString& typed);
    bool sending() const { return sending_; }
    bool codeSent() const { return codeSent_; }
    int countdown() const { return countdown_.remaining(); }

    bool emailValid() const;
    bool canSendCode() const { return emailValid() && !sending_ && !countdown_.running() && !busy(); }
    QString sendCodeLabel() const;
    bool canSubmit() const;

    Q_INVOKABLE void sendCode();
    Q_INVOKABLE void submit();

signals:
    void modeChanged();
    void sendingChanged();
    void countdownChanged();
    void sendStateChanged();
    void submitStateChanged();
    // Close the page and hand the e-mail to the sign-in page.
    void finishedWithEmail(const QString& email);
    // A registration that signed in: back to the first page, then the account page over it.
    void accountPageRequested();

private:
    QCoro::Task<> requestCode(QString email);
    QCoro::Task<> createOrReset(QString email, QString code, QString password);
    void setSending(bool sending);

    FormMode mode_ = FormMode::registerAccount;
    QString code_;
    bool sending_ = false;
    bool codeSent_ = false;
    CodeCountdown countdown_;
};

} // namespace tavlimo
