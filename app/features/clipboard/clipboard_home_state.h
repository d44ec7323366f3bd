#pragma once

#include "app/features/clipboard/clipboard_records_state.h"

#include <QString>
#include <QVariantList>

namespace tavlimo {

// The clipboard tab's page: the sync switch with what the controller is doing and what the user
// can do about it, the five newest records, the options and the service address. It holds no
// clipboard state; every value is read from the controller at the last change.
class ClipboardHomeState : public ClipboardRecordsState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedOut READ signedOut NOTIFY changed FINAL)
    Q_PROPERTY(bool accountBound READ accountBound NOTIFY changed FINAL)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed FINAL)
    Q_PROPERTY(bool switchOn READ switchOn NOTIFY changed FINAL)
    Q_PROPERTY(bool switchUsable READ switchUsable NOTIFY changed FINAL)
    Q_PROPERTY(bool showIntro READ showIntro NOTIFY changed FINAL)
    Q_PROPERTY(QString statusNote READ statusNote NOTIFY changed FINAL)
    Q_PROPERTY(QString statusError READ statusError NOTIFY changed FINAL)
    Q_PROPERTY(QString statusSign READ statusSign NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList statusActions READ statusActions NOTIFY changed FINAL)
    Q_PROPERTY(bool showReadAccess READ showReadAccess NOTIFY changed FINAL)
    Q_PROPERTY(bool showRecent READ showRecent NOTIFY changed FINAL)
    Q_PROPERTY(bool showDevices READ showDevices NOTIFY changed FINAL)
    Q_PROPERTY(bool historyEmpty READ historyEmpty NOTIFY changed FINAL)
    Q_PROPERTY(QString viewAllText READ viewAllText NOTIFY changed FINAL)
    Q_PROPERTY(bool paused READ paused NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap preferences READ preferences NOTIFY changed FINAL)
    Q_PROPERTY(QString optionsFooter READ optionsFooter NOTIFY changed FINAL)
    Q_PROPERTY(QString serverHost READ serverHost NOTIFY changed FINAL)
    Q_PROPERTY(QString retentionText READ retentionText NOTIFY changed FINAL)
public:
    static constexpr int recentCount = 5;

    using ClipboardRecordsState::ClipboardRecordsState;

    bool signedOut() const;
    bool accountBound() const;
    bool enabled() const;
    bool switchOn() const;
    bool switchUsable() const;
    bool showIntro() const;
    QString statusNote() const;
    QString statusError() const;
    // "spinner", "shield" (red), "info" (grey) or "attention" (orange); "" without a status row.
    QString statusSign() const;
    // {"id", "text", "enabled", "destructive"} per button of the status row.
    QVariantList statusActions() const;
    // Sync is on and the desktop asks before each clipboard read.
    bool showReadAccess() const;
    bool showRecent() const;
    // An account is bound and has devices in clipboard sync.
    bool showDevices() const;
    bool historyEmpty() const;
    QString viewAllText() const;
    bool paused() const;
    QVariantMap preferences() const;
    QString optionsFooter() const;
    QString serverHost() const;
    QString retentionText() const;

    Q_INVOKABLE void setEnabled(bool on);
    // A button of the status row, by its id.
    Q_INVOKABLE void runStatusAction(const QString& id);
    Q_INVOKABLE void setPreference(const QString& name, bool value);
    Q_INVOKABLE void setPaused(bool paused);
    // The sign-in page was opened from here: the e-mail to prefill.
    Q_INVOKABLE QString beginSignIn();
    // The sign-in page has closed.
    Q_INVOKABLE void signInClosed();
    // The reset's confirmation said yes.
    Q_INVOKABLE void reset();

signals:
    void signInRequested();
    void resetConfirmationRequested();

protected:
    int recordLimit() const override { return recentCount; }

private:
    // The outcome shows through the controller's status and error code.
    QCoro::Task<> runAction(QCoro::Task<bool> operation);
    QCoro::Task<> runVoidAction(QCoro::Task<> operation);

    bool signInFromUnlockRequired_ = false;
};

} // namespace tavlimo
