#pragma once

#include "app/core/services/web_server/lifecycle_callbacks.h"
#include "app/core/platform/app_binding.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QMetaObject>
#include <QObject>

#include <QCoroTask>

#include <functional>

namespace tavlimo {

class FileTransferManager;
class NetworkConnectivityService;
class NotificationService;
enum class NetworkStatus;

// What the LAN server does when the application leaves the foreground and comes back, and when
// the network returns. While transfers run it keeps the server up in the background, moves the
// transfer engine to its background settings, tells the peers ("background_mode_status") and the
// registered callbacks, and shows the background-transfer notification; on return it makes sure
// the server is usable, restarting it when nothing is connected.
//
// On this platform the application is in the background (paused) while its window is hidden
// (closed to the tray) or minimised; a click into another application (inactive) is no trip to
// the background and changes nothing. A return to the foreground puts the engine back to its
// foreground settings and tells the peers, whether or not anything is still connected. The way
// to the window's first show is no return.
class LifecycleManagerService final : public QObject, public LifecycleObserver {
    Q_OBJECT
public:
    // The server facade's side, in this order.
    struct ServerControls {
        std::function<QCoro::Task<>(bool force)> stop;
        std::function<QCoro::Task<>()> restart;
        std::function<bool()> isRunning;
        std::function<QString()> serverDeviceId;
        std::function<void(const Json& message)> broadcast;
        std::function<int()> connectionCount;
    };

    struct Collaborators {
        ServerControls server;
        // The transfer engine; none when the server runs without one (no transfer is then active).
        FileTransferManager* transfers = nullptr;
        NotificationService& notifications;
        NetworkConnectivityService& connectivity;
        // Where lifecycle changes come from; none in a process without a host.
        AppBinding* lifecycle = nullptr;
        Clock& clock;
    };

    explicit LifecycleManagerService(Collaborators collaborators, QObject* parent = nullptr);
    ~LifecycleManagerService() override;

    void registerLifecycleObserver();
    void dispose();

    void didChangeAppLifecycleState(runtime::AppLifecycleState state) override;
    // The policy for one state; didChangeAppLifecycleState starts it without waiting.
    QCoro::Task<> handleLifecycleState(runtime::AppLifecycleState state);

    // Told whether transfers run in the background; run on each return to the foreground.
    LifecycleCallbacks<bool>& backgroundTransferCallbacks() { return backgroundTransferCallbacks_; }
    LifecycleCallbacks<>& resumedCallbacks() { return resumedCallbacks_; }

    bool isBackgroundMode() const { return backgroundMode_; }

    static Json backgroundModeStatus(bool isBackground, const QString& senderId, const QDateTime& now);

private:
    QCoro::Task<> enterBackground();
    QCoro::Task<> handleIntelligentResume();
    bool hasActiveTransfers() const;
    void notifyBackgroundTransferCallbacks(bool active);
    void notifyResumed();
    void broadcastBackgroundModeStatus(bool isBackground);
    QCoro::Task<> showBackgroundTransferNotification();
    void setEngineBackgroundMode(bool background);
    QCoro::Task<> restartServerSafely();
    void onNetworkStatus(NetworkStatus status);
    void onNetworkChange();

    ServerControls server_;
    FileTransferManager* transfers_;
    NotificationService& notifications_;
    NetworkConnectivityService& connectivity_;
    AppBinding* lifecycle_;
    Clock& clock_;
    bool backgroundMode_ = false;
    // Whether the window has been on screen since the start; until then the states on the way
    // to its first show are not the background.
    bool seenOnScreen_ = false;
    // Whether the application left the foreground and has not come back since.
    bool inBackground_ = false;
    // Whether the network was last reported gone (and has not been reported back since).
    bool networkWasDown_ = false;
    QMetaObject::Connection statusSubscription_;
    QMetaObject::Connection changeSubscription_;
    LifecycleCallbacks<bool> backgroundTransferCallbacks_;
    LifecycleCallbacks<> resumedCallbacks_;
    Logger logger_{QStringLiteral("LifecycleManagerService")};
};

} // namespace tavlimo
