#pragma once

#include "app/features/common/screen_state.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

class OrvantaAccountSession;

// What the account forms share: the busy flag of the call under way and the error line under
// the form. Typing clears the error; the password lives only in its field and is wiped when
// the page goes.
class AccountFormState : public ScreenState {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY inputChanged FINAL)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY inputChanged FINAL)
    Q_PROPERTY(bool passwordHidden READ passwordHidden WRITE setPasswordHidden NOTIFY passwordHiddenChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
    Q_PROPERTY(QString trimmedEmail READ trimmedEmail NOTIFY inputChanged FINAL)
public:
    using ScreenState::ScreenState;
    ~AccountFormState() override;

    QString email() const { return email_; }
    void setEmail(const QString& email);
    QString trimmedEmail() const { return email_.trimmed(); }
    QString password() const { return password_; }
    void setPassword(const QString& password);
    bool passwordHidden() const { return passwordHidden_; }
    void setPasswordHidden(bool hidden);
    bool busy() const { return busy_; }
    QString errorText() const { return errorText_; }

    // The privacy link under the form, in the language of the page's table.
    Q_INVOKABLE void openPrivacy(QObject* context);

signals:
    void inputChanged();
    void passwordHiddenChanged();
    void busyChanged();
    void errorTextChanged();
    // A toast over the window, which outlives the page.
    void toastRequested(const QString& text);

protected:
    OrvantaAccountSession& session() const;
    void setBusy(bool busy);
    void setErrorText(const QString& text);
    // Every change of a field: the error line goes.
    void inputEdited();

private:
    QString email_;
    QString password_;
    bool passwordHidden_ = true;
    bool busy_ = false;
    QString errorText_;
};

} // namespace tavlimo
