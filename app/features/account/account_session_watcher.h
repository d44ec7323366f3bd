#pragma once

#include "app/core/services/account/account_models.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlimo {

class OrvantaAccountSession;

// Tells the user, once between two sign-ins, that the account was signed out without their
// asking (an expired session), and offers to sign in again. Sign-outs the user started are
// marked beforehand and pass silently.
class AccountSessionWatcher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per process")
public:
    explicit AccountSessionWatcher(OrvantaAccountSession& session, QObject* parent = nullptr);
    ~AccountSessionWatcher() override;

    // The watcher of the process-wide session.
    static AccountSessionWatcher& instance();

    // Starts following the session; later calls do nothing. Changes before it are not seen.
    void ensureStarted();
    bool started() const { return bool(subscription_); }
    // The next signed-in to signed-out change is the user's own.
    void markUserInitiatedSignOut();
    // The sign-out (or deletion) the mark was set for failed: a later expiry must still be told.
    void clearUserInitiatedSignOut();
    bool userInitiated() const { return userInitiated_; }

    // The root view, while it exists, is where the prompt shows; without it nobody is told.
    Q_INVOKABLE void attachPromptHost(QObject* host);
    Q_INVOKABLE void detachPromptHost(QObject* host);

signals:
    // The root view shows the session-expired dialog; its sign-in action prefills this e-mail.
    void sessionExpiredPromptRequested(const QString& email);

private:
    void onState(const AccountState& state);

    OrvantaAccountSession& session_;
    QMetaObject::Connection subscription_;
    AccountStatus lastStatus_ = AccountStatus::signedOut;
    std::optional<QString> lastEmail_;
    bool userInitiated_ = false;
    bool prompted_ = false;
    QPointer<QObject> promptHost_;
};

} // namespace tavlimo
