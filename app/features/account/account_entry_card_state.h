#pragma once

#include "app/core/services/account/account_models.h"
#include "app/features/common/screen_state.h"

#include <QMetaObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// The account card at the top of the settings page: who is signed in, or an invitation to
// sign in. It follows the session while shown, and starts the session watcher.
class AccountEntryCardState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged FINAL)
    Q_PROPERTY(QString shownName READ shownName NOTIFY accountChanged FINAL)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged FINAL)
    Q_PROPERTY(QString initial READ initial NOTIFY accountChanged FINAL)
public:
    using ScreenState::ScreenState;
    ~AccountEntryCardState() override;

    bool signedIn() const { return state_.isSignedIn() && state_.profile(); }
    QString shownName() const { return state_.profile() ? state_.profile()->shownName() : QString(); }
    QString email() const { return state_.profile() ? state_.profile()->email() : QString(); }
    // The shown name's first UTF-16 unit upper-cased, "?" without one.
    QString initial() const;

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();

signals:
    void accountChanged();

private:
    void show(const AccountState& state);

    AccountState state_ = AccountState::signedOut();
    QMetaObject::Connection subscription_;
};

} // namespace tavlimo
