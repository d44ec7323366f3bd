#pragma once

#include "app/features/common/screen_state.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// The account page: who is signed in, the switch that connects the account's other devices
// automatically, and sign-out. The e-mail and id are read from the session when the page is
// built; the page does not follow later changes.
class AccountScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email NOTIFY servicesChanged FINAL)
    Q_PROPERTY(QString accountId READ accountId NOTIFY servicesChanged FINAL)
    Q_PROPERTY(QString shownAccountId READ shownAccountId NOTIFY servicesChanged FINAL)
    Q_PROPERTY(bool autoConnect READ autoConnect NOTIFY autoConnectChanged FINAL)
    Q_PROPERTY(bool autoConnectLoaded READ autoConnectLoaded NOTIFY autoConnectChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
public:
    static constexpr int shownIdLength = 8;

    using ScreenState::ScreenState;

    QString email() const;
    QString accountId() const;
    // Eight characters and "…" when the id is longer.
    QString shownAccountId() const;
    bool autoConnect() const { return autoConnect_; }
    bool autoConnectLoaded() const { return loaded_; }
    bool busy() const { return busy_; }

    // The page is shown: the stored auto-connect value is read once.
    Q_INVOKABLE void mount();
    Q_INVOKABLE void setAutoConnect(bool enabled);
    Q_INVOKABLE void copyAccountId();
    // The user confirmed the sign-out.
    Q_INVOKABLE void signOut();

signals:
    void autoConnectChanged();
    void busyChanged();
    void toastRequested(const QString& text);
    // Back to the first page of the navigator.
    void returnToFirstPage();

private:
    QCoro::Task<> loadAutoConnect();
    QCoro::Task<> applyAutoConnect(bool enabled);
    QCoro::Task<> runSignOut();
    void setBusy(bool busy);

    bool autoConnect_ = true;
    bool loaded_ = false;
    bool busy_ = false;
};

} // namespace tavlimo
