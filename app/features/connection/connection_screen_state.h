#pragma once

#include "app/core/services/web_server/server_state.h"
#include "app/core/utils/clock.h"
#include "app/features/common/screen_state.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>

namespace tavlimo {

// The state of the connection page: whether this device's server runs, the address at which
// other devices reach it (as text and QR code), the other local addresses, the restart, and
// the copy of an address. While the page is shown it keeps the addresses current: at every
// change of the server to running and every 5 seconds while it runs.
class ConnectionScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString serverState READ serverStateName NOTIFY changed FINAL)
    Q_PROPERTY(bool running READ running NOTIFY changed FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed FINAL)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY changed FINAL)
    Q_PROPERTY(bool restartEnabled READ restartEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString stateIcon READ stateIcon NOTIFY changed FINAL)
    Q_PROPERTY(QString stateText READ stateText NOTIFY changed FINAL)
    Q_PROPERTY(QString stateHint READ stateHint NOTIFY changed FINAL)
    Q_PROPERTY(bool failed READ failed NOTIFY changed FINAL)
    Q_PROPERTY(QString connectionAddress READ connectionAddress NOTIFY changed FINAL)
    Q_PROPERTY(QStringList otherAddresses READ otherAddresses NOTIFY changed FINAL)
    Q_PROPERTY(bool errorDetailsOpen READ errorDetailsOpen NOTIFY changed FINAL)
    Q_PROPERTY(QString errorDetailsToggleText READ errorDetailsToggleText NOTIFY changed FINAL)
    Q_PROPERTY(QString lastErrorMessage READ lastErrorMessage NOTIFY changed FINAL)
    Q_PROPERTY(bool hotspotHelpOpen READ hotspotHelpOpen NOTIFY changed FINAL)
    Q_PROPERTY(bool copiedNoticeOpen READ copiedNoticeOpen NOTIFY changed FINAL)
    Q_PROPERTY(QString errorDialogText READ errorDialogText NOTIFY changed FINAL)
public:
    static constexpr std::chrono::seconds refreshInterval{5};
    static constexpr std::chrono::seconds copiedNoticeDuration{1};
    // From this content width on the page lays its cards out in two columns.
    static constexpr qreal twoColumnMinimumWidth = 640;

    explicit ConnectionScreenState(QObject* parent = nullptr);
    ~ConnectionScreenState() override;

    ServerState serverState() const { return state_; }
    QString serverStateName() const { return toString(state_); }
    bool running() const { return state_ == ServerState::running; }
    QString statusText() const;
    // "blue", "green", "grey", "orange" or "red".
    QString statusColor() const;
    bool restartEnabled() const { return state_ != ServerState::starting && state_ != ServerState::stopping; }
    // The icon and text of the card that stands in for the address while the server is not running.
    QString stateIcon() const;
    QString stateText() const;
    // What the user may expect next, below the state's text; empty for most states.
    QString stateHint() const;
    bool failed() const { return state_ == ServerState::error; }
    // "http://ADDRESS:PORT" with the best local address, else the server's own; without either
    // the "getting address" text. Written as a browser opens it.
    QString connectionAddress() const;
    QStringList otherAddresses() const;
    QStringList localAddresses() const { return addresses_; }
    bool errorDetailsOpen() const { return errorDetailsOpen_; }
    QString errorDetailsToggleText() const;
    QString lastErrorMessage() const;
    bool hotspotHelpOpen() const { return hotspotHelpOpen_; }
    bool copiedNoticeOpen() const { return copiedNoticeOpen_; }
    QString errorDialogText() const { return errorDialogText_; }

    Q_INVOKABLE static bool usesTwoColumns(qreal contentWidth) { return contentWidth >= twoColumnMinimumWidth; }

    Q_INVOKABLE void mount();
    Q_INVOKABLE void unmount();

    Q_INVOKABLE void restart();
    Q_INVOKABLE void toggleErrorDetails();
    Q_INVOKABLE void toggleHotspotHelp();
    Q_INVOKABLE void copyAddress(const QString& text);
    Q_INVOKABLE void dismissCopiedNotice();
    Q_INVOKABLE void dismissErrorDialog();

signals:
    void changed();

private:
    void onServerState(ServerState state);
    QCoro::Task<> refreshAddresses();
    QCoro::Task<> copy(QString text);
    QString withPort(const QString& address) const;

    QStringList addresses_;
    ServerState state_ = ServerState::stopped;
    bool mounted_ = false;
    bool errorDetailsOpen_ = false;
    bool hotspotHelpOpen_ = false;
    bool copiedNoticeOpen_ = false;
    QString errorDialogText_;
    QMetaObject::Connection stateSubscription_;
    std::unique_ptr<ClockTimer> refreshTimer_;
    std::unique_ptr<ClockTimer> copiedNoticeTimer_;
};

} // namespace tavlimo
