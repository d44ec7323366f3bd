/*
 * Declares the state that the deletion page binds to. Most properties share the one stateChanged
 * signal, because the guards and the label are computed from the flags and the countdown together.
 * Input arrives through setCode(), and the two invokable methods start the network calls.
 */
#pragma once

#include "app/features/account/code_countdown.h"
#include "app/features/common/screen_state.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// The deletion page: a six-digit code e-mailed to the account's address, then, once the user
// confirms, the deletion, which signs out.
class AccountDeleteState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email NOTIFY servicesChanged FINAL)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged FINAL)
    Q_PROPERTY(bool sending READ sending NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool deleting READ deleting NOTIFY stateChanged FINAL)
    Q_PROPERTY(int countdown READ countdown NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canSendCode READ canSendCode NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString sendCodeLabel READ sendCodeLabel NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged FINAL)
public:
    explicit AccountDeleteState(QObject* parent = nullptr);

    QString email() const;
    QString code() const { return code_; }
    void setCode(const QString& typed);
    bool sending() const { return sending_; }
    bool deleting() const { return deleting_; }
    int countdown() const { return countdown_.remaining(); }
    // A new code is refused while one is being requested, during the deletion, and until the
    // countdown has run out.
    bool canSendCode() const { return !sending_ && !deleting_ && !countdown_.running(); }
    QString sendCodeLabel() const;
    bool canDelete() const;
    QString errorText() const { return errorText_; }

    Q_INVOKABLE void sendCode();
    // The user confirmed the deletion.
    Q_INVOKABLE void deleteAccount();

signals:
    // Follows each write to the code, even one that leaves it as it was.
    void codeChanged();
    void stateChanged();
    void toastRequested(const QString& text);
    // Deleted: back to the first page of the navigator.
    void returnToFirstPage();

private:
    QCoro::Task<> requestCode(QString email);
    QCoro::Task<> runDeletion(QString code);
    // Signals without comparing, so callers lower their flag first and one signal announces both
    // changes.
    void setErrorText(const QString& text);

    // Holds only what the digit filter let through, never the raw input.
    QString code_;
    bool sending_ = false;
    bool deleting_ = false;
    QString errorText_;
    // Its changes are passed on as stateChanged, which keeps the label and canSendCode current.
    CodeCountdown countdown_;
};

} // namespace tavlimo
