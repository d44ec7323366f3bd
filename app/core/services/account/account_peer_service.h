#pragma once

#include "app/core/services/peer/peer_models.h"
#include "app/core/utils/async_mutex.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QMetaObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

class AccountPeerAdoption;
class AutoConnectCoordinator;
class CryptoService;
class DnsSdClient;
class LanWebSocketTransport;
class NetworkConnectivityService;
class OrvantaAccountSession;
class PeerChannel;
class PeerDiscoveryManager;
class ServerAttestCoordinator;
class SettingsService;
class TrustedDeviceService;
class WebServerService;
enum class NetworkStatus;

// Same-account peering for the whole process: while the account is signed in and the
// "account_auto_connect" setting is on, it announces this device by DNS-SD, browses for the
// account's other devices, lets the auto-connect coordinator pick whom to dial, keeps the open
// outbound links, re-announces every hour with the new hint, reacts to network changes and loss
// and to the application's return to the foreground, and tears it all down on sign-out or when
// the setting goes off. Dials still in flight end with the service.
//
// Starts and stops run one after the other; a start that a later request overtook does nothing,
// so the service ends in the state the last request asked for.
class AccountPeerService {
public:
    static constexpr Clock::Duration kServerPortWait = std::chrono::seconds(10);
    static constexpr Clock::Duration kLossGrace = std::chrono::seconds(3);
    static constexpr int kLossRetries = 5;
    static constexpr qint64 kHintJitterMs = 60'000;

    struct Collaborators {
        OrvantaAccountSession& session;
        SettingsService& settings;
        CryptoService& keys;
        TrustedDeviceService& trust;
        WebServerService& server;
        AccountPeerAdoption& adoption;
        ServerAttestCoordinator& attest;
        NetworkConnectivityService& network;
        DnsSdClient& dnsSd;
        // The server's device id, "unknown_server_device" while it is not loaded.
        std::function<QString()> serverDeviceId;
        std::function<QCoro::Task<QString>()> systemDeviceName;
        Clock& clock;
        // Uniform integers in [0, bound) for the hourly jitter; an ordinary generator when none.
        std::function<qint64(qint64)> randomBelow;
    };

    explicit AccountPeerService(Collaborators collaborators);
    ~AccountPeerService();

    static AccountPeerService& instance();

    // Once; installs the hooks and subscriptions and starts when signed in.
    void initialize();
    bool initialized() const { return initialized_; }
    // After the user stored a new value of the setting.
    QCoro::Task<> onAutoConnectToggled(bool enabled);

    bool isStarted() const { return started_; }
    AutoConnectCoordinator* coordinator() const { return coordinator_.get(); }
    PeerDiscoveryManager* manager() const { return manager_.get(); }
    qsizetype openChannelCount() const { return static_cast<qsizetype>(channels_.size()); }

private:
    QCoro::Task<> ensureStarted();
    QCoro::Task<> ensureStartedOnce();
    QCoro::Task<> startGuarded();
    QCoro::Task<> rollBack();
    QCoro::Task<> awaitServerPort();
    QCoro::Task<LocalPeerInfo> buildLocalInfo();
    QCoro::Task<QString> deviceName();
    QString signingFingerprint();
    QCoro::Task<> refreshAnnouncement(bool force = false);
    void scheduleHintRotation();
    QCoro::Task<> onHintTimer();
    QCoro::Task<bool> connectPeer(PeerEndpoint endpoint);
    void registerConnectedDevice(const QString& deviceId, const std::shared_ptr<PeerChannel>& channel);
    void onNetworkStatus(NetworkStatus status);
    void startLossTimer();
    QCoro::Task<> onNetworkLossConfirmed();
    QCoro::Task<> onEnvironmentChanged(QString reason, bool force = false);
    QCoro::Task<> stop();
    QCoro::Task<> stopLocked();
    QCoro::Task<> closeChannels(QString reason, bool logFailures);
    void disconnectInboundAccountConnections(const QString& reason);

    Collaborators c_;
    bool initialized_ = false;
    bool started_ = false;
    // Every start and stop request takes a number; a start that is not the latest one gives way.
    quint64 requests_ = 0;
    AsyncMutex lifecycle_;
    std::unique_ptr<PeerDiscoveryManager> manager_;
    std::unique_ptr<AutoConnectCoordinator> coordinator_;
    std::shared_ptr<LanWebSocketTransport> transport_;
    std::map<QString, std::shared_ptr<PeerChannel>> channels_;
    std::optional<QString> lastFingerprint_;
    std::unique_ptr<ClockTimer> hintTimer_;
    std::unique_ptr<ClockTimer> lossTimer_;
    int lossRetries_ = 0;
    QList<QMetaObject::Connection> subscriptions_;
    // Work that outlives the service (a dial, a link's close) checks this before touching it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Logger logger_{QStringLiteral("AccountPeerService")};
};

} // namespace tavlimo
