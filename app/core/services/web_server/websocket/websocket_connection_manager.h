#pragma once

#include "app/core/models/device_model.h"
#include "app/core/services/web_server/pipeline_registry.h"
#include "app/core/services/web_server/websocket/connection_limits.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QHostAddress>
#include <QList>
#include <QString>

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
// sends "disconnect", and runs the one cleanup that every ending connection goes through. It
// also holds each connection to the bounds of ConnectionLimits: what it may queue for sending and
// receive in one message, tight until a device id is authorised for it.
class WebSocketConnectionManager final : public PipelineRegistry {
public:
    using Channel = WebSocketConnection*;

    // What other parts of the server must do when a connection ends; set by the facade, each
    // may be empty.
    struct Hooks {
        std::function<void(const QString& connectionId)> cleanupVerificationForConnection;
        // A connection mapped to a device ended: the transfers whose peer it was end with it.
        std::function<void(const QString& connectionId, const QString& deviceId)> cancelActiveTransfersForConnection;
        // Last connection of the device gone: put its keys back to the pinned ones of its
        // trusted record, and tell the account attestation.
        std::function<void(const QString& deviceId)> revertPeerKeysToPinned;
        std::function<void(const QString& deviceId)> notifyInboundDisconnected;
        // Per-channel state kept elsewhere (presented keys, frame pipeline) may be dropped.
        std::function<void(Channel channel, const QString& connectionId)> connectionForgotten;
        // The device id admission authorised the connection for; none while it waits.
        std::function<std::optional<QString>(Channel channel)> authorizedDeviceIdOf;
    };

    WebSocketConnectionManager(DeviceManagerService& deviceManager, DownloadTokenManager& downloadTokens,
        DiscoveryService& registry, Clock& clock = Clock::system(), ConnectionLimits limits = {});
    ~WebSocketConnectionManager() override;

    Hooks hooks;
    std::function<QString()> senderIdProvider;

    static QString remoteAddressOf(const QHostAddress& peer, Clock& clock);

    void handleNewConnection(Channel channel);
    QString registerOutboundConnection(Channel channel, const QString& remoteAddress);
    std::optional<QString> getConnectionId(Channel channel) const;
    std::optional<QString> getConnectionIp(Channel channel) const;
    Channel channelOf(const QString& connectionId) const;
    void registerDeviceConnection(const QString& deviceId, Channel channel);
    void updateDeviceMapping(const QString& connectionId, const QString& deviceId) override;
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

    // Admission authorised a device id for the connection: its bounds widen, and it may now
    // replace older connections of that device from its address.
    void connectionAuthorized(const QString& connectionId);
    // Outbound account peers count as admitted; inbound connections once a device id is
    // authorised for them.
    bool isAdmitted(Channel channel) const;
    // Inbound connections still waiting for admission, in all and from one address.
    int pendingAdmissionCount() const;
    int pendingAdmissionCount(const QString& remoteAddress) const;
    // Writes one text frame (UTF-8, handed to the socket without a copy) unless the
    // connection's send queue is over its bound; such a connection is closed with 1008. False
    // when nothing was written.
    bool send(Channel channel, const QByteArray& utf8);
    // Closes with `code` at once and cuts the socket shortly after: a peer that does not read
    // never takes the close frame, and its queue must not outlive the decision.
    void closeAndCut(Channel channel, WebSocketCloseCode code, const QString& reason);
    // Forwarders to the device manager.
    std::optional<DeviceModel> getDeviceInfo(const QString& deviceId) const override;
    void updateDeviceInfo(const QString& deviceId, const DeviceModel& device) override;
    DeviceModel updateDeviceInfoUntrustedDisplay(const QString& deviceId, const DeviceModel& device) override;
    void forgetUnadmittedDevice(const QString& deviceId) override;

    // PipelineRegistry: the operations above for the pipeline's connections; an object that is
    // no channel of this registry is none of its connections.
    std::optional<QString> getConnectionId(QObject* connection) const override;
    std::optional<QString> getConnectionIp(QObject* connection) const override;
    std::optional<DeviceModel> getDeviceInfoByWebSocket(QObject* connection) override;
    void markHeartbeatSeen(QObject* connection) override;
    void registerDeviceConnection(const QString& deviceId, QObject* connection) override;
    QList<QObject*> connectionsOf(const QString& deviceId) const override;
    void disconnectWithReason(QObject* connection, const QString& reason) override;
    // Within the connection's send bound, as send().
    void sendText(QObject* connection, const QString& frame) override;

    // Closes `channel` with `code` and `reason` after `delay`, unless it is gone by then.
    void closeLater(Channel channel, Clock::Duration delay, WebSocketCloseCode code, const QString& reason);

    const ConnectionLimits& limits() const { return limits_; }

    static constexpr Clock::Duration kReapPeriod { 5000 };
    static constexpr Clock::Duration kCutAfterClose { 2000 };

private:
    void touchActivity(Channel channel);
    void ensureStaleReaper();
    void stopStaleReaperIfIdle();
    void reapStaleConnections();
    bool isReapable(Channel channel) const;
    qint64 idleTimeoutFor(Channel channel) const;
    static QString nextConnectionSeq();
    void keepTimer(std::unique_ptr<ClockTimer> timer);
    std::optional<QString> authorizedDeviceIdOf(Channel channel) const;

    DeviceManagerService& deviceManager_;
    DownloadTokenManager& downloadTokens_;
    DiscoveryService& registry_;
    Clock& clock_;
    ConnectionLimits limits_;
    Logger logger_ { QStringLiteral("WebSocketConnectionManager") };

    QList<Channel> connections_;
    std::map<Channel, QString> connectionIds_;
    std::map<QString, Channel> channelsById_;
    // Channels closed by closeAndCut and not yet gone: nothing more is written to them.
    std::set<Channel> cutting_;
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
    // Receives the work queued for the next turn; it goes with the registry.
    QObject context_;
};

} // namespace tavlimo
