#pragma once

#include "app/core/models/device_model.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace tavlimo {

class DeviceManagerService;
class DiscoveryService;
class DownloadTokenManager;

// The registry of live WebSocket connections ("channels"): numbers each one, remembers its
// address and the device it speaks for, keeps the per-device fan-out lists that outbound sends
// use, replaces older connections from one address, reaps validated peers that went silent,
// sends "disconnect", and runs the one cleanup that every ending connection goes through.
class WebSocketConnectionManager {
public:
    using Channel = QWebSocket*;

    // What other parts of the server must do when a connection ends; set by the facade, each
    // may be empty.
    struct Hooks {
        std::function<void(const QString& connectionId)> cleanupVerificationForConnection;
        std::function<void(const QString& deviceId)> cancelActiveTransfersForDevice;
        // Last connection of the device gone: put its keys back to the pinned ones of its
        // trusted record, and tell the account attestation.
        std::function<void(const QString& deviceId)> revertPeerKeysToPinned;
        std::function<void(const QString& deviceId)> notifyInboundDisconnected;
        // Per-channel state kept elsewhere (presented keys, frame pipeline) may be dropped.
        std::function<void(Channel channel, const QString& connectionId)> connectionForgotten;
    };

    WebSocketConnectionManager(DeviceManagerService& deviceManager, DownloadTokenManager& downloadTokens,
        DiscoveryService& registry, Clock& clock = Clock::system());
    ~WebSocketConnectionManager();

    Hooks hooks;
    std::function<QString()> senderIdProvider;

    static QString remoteAddressOf(const QHostAddress& peer, Clock& clock);

    void handleNewConnection(Channel channel);
    QString registerOutboundConnection(Channel channel, const QString& remoteAddress);
    std::optional<QString> getConnectionId(Channel channel) const;
    std::optional<QString> getConnectionIp(Channel channel) const;
    Channel channelOf(const QString& connectionId) const;
    void registerDeviceConnection(const QString& deviceId, Channel channel);
    void updateDeviceMapping(const QString& connectionId, const QString& deviceId);
    std::optional<QString> deviceIdOf(const QString& connectionId) const;
    const QList<Channel>* getDeviceConnections(const QString& deviceId) const;
    QList<Channel> allConnections() const { return connections_; }
    std::optional<DeviceModel> getDeviceInfoByWebSocket(Channel channel);
    void markInboundActivity(Channel channel);
    void markHeartbeatSeen(Channel channel);
    void handleDisconnection(Channel channel);
    void disconnectWithReason(Channel channel, const QString& reason);
    void disconnectByDeviceId(const QString& deviceId, const QString& reason);
    void handleExistingConnection(const std::optional<QString>& remoteAddress);
    void cleanup();

    // Forwarders to the device manager.
    std::optional<DeviceModel> getDeviceInfo(const QString& deviceId) const;
    void updateDeviceInfo(const QString& deviceId, const DeviceModel& device);
    DeviceModel updateDeviceInfoUntrustedDisplay(const QString& deviceId, const DeviceModel& device);

    // Closes `channel` with `code` and `reason` after `delay`, unless it is gone by then.
    void closeLater(Channel channel, Clock::Duration delay, QWebSocketProtocol::CloseCode code, const QString& reason);

    static constexpr Clock::Duration kReapPeriod { 5000 };

private:
    void touchActivity(Channel channel);
    void ensureStaleReaper();
    void stopStaleReaperIfIdle();
    void reapStaleConnections();
    bool isReapable(Channel channel) const;
    qint64 idleTimeoutFor(Channel channel) const;
    static QString nextConnectionSeq();
    void keepTimer(std::unique_ptr<ClockTimer> timer);

    DeviceManagerService& deviceManager_;
    DownloadTokenManager& downloadTokens_;
    DiscoveryService& registry_;
    Clock& clock_;
    Logger logger_ { QStringLiteral("WebSocketConnectionManager") };

    QList<Channel> connections_;
    std::map<Channel, QString> connectionIds_;
    std::map<QString, QString> connectionDevices_;
    std::map<QString, QList<Channel>> deviceConnections_;
    std::map<QString, QList<Channel>> addressConnections_;
    std::map<Channel, QString> connectionAddresses_;
    std::map<Channel, qint64> lastActivity_;
    std::set<Channel> outboundConnections_;
    std::unique_ptr<ClockTimer> staleReaper_;
    std::optional<qint64> lastReapTick_;
    std::set<Channel> heartbeatSeen_;
    std::map<Channel, qint64> lastHeartbeat_;
    std::map<Channel, qint64> heartbeatInterval_;
    std::list<std::unique_ptr<ClockTimer>> pendingTimers_;
};

} // namespace tavlimo
