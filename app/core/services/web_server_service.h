#pragma once

#include "app/core/models/inbound_message.h"
#include "app/core/services/web_server/connection_limits.h"
#include "app/core/services/web_server/lifecycle_callbacks.h"
#include "app/core/services/web_server/open_socket_budget.h"
#include "app/core/services/web_server/server_environment.h"
#include "app/core/services/web_server/server_error_handler.h"
#include "app/core/services/web_server/server_state.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/services/web_server/websocket_entry.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavlimo {

class DeviceManagerService;
class DiscoveryService;
class DownloadTokenManager;
class HttpServerManager;
class HttpListener;
class InitCoordinator;
class LifecycleManagerService;
class WebSocketConnectionManager;
struct HttpRequest;
struct HttpResponse;

// The one object through which the application reaches the LAN server. It builds the server's
// parts, wires them with callbacks, starts itself once created, and offers start, restart,
// stop and disposal, the server's state and address, and what other services need of it.
//
// Admission and the message pipeline plug in through ServerHooks: the facade hands each
// admitted socket with its connection id and device information to onConnectionAdmitted, each
// frame to onFrame, and tells onConnectionClosed when a connection is forgotten; the
// connection registry (connectionManager()) offers send, close and lookup.
class WebServerService : public QObject {
    Q_OBJECT
public:
    struct ServerHooks {
        // The verification service's requestVerification.
        std::function<QCoro::Task<>(WebSocketConnection* channel, QString connectionId, std::optional<Json> deviceInfo)>
            onConnectionAdmitted;
        // The inbound pipeline's handleWebSocketMessage.
        std::function<void(WebSocketConnection* channel, const WebSocketFrame& frame)> onFrame;
        // After the registry has forgotten a connection (presented keys and such can go).
        std::function<void(WebSocketConnection* channel, const QString& connectionId)> onConnectionClosed;
        // The verification service's cleanupVerificationForConnection and pending-code check.
        std::function<void(const QString& connectionId)> cleanupVerificationForConnection;
        std::function<bool(const QString& connectionId)> hasPendingCodeRequest;
        // The receive-side file coordinator's cancelActiveTransfersForConnection.
        std::function<void(const QString& connectionId, const QString& deviceId)> cancelActiveTransfersForConnection;
        // CryptoService::revertPeerKeysToPinned with the device's pinned keys.
        std::function<void(const QString& deviceId)> revertPeerKeysToPinned;
        // ServerAttestCoordinator::notifyInboundDisconnected.
        std::function<void(const QString& deviceId)> notifyInboundDisconnected;
        // The message handler's send and key lookup (outbound sending).
        std::function<bool(const QString& deviceId, const Json& message)> sendToDevice;
        std::function<QStringList(const QString& deviceId)> presentedEncryptionKeysForDevice;
        // Writes a frame already encrypted for one presented key (file chunks) to the device's
        // connections that presented that key.
        std::function<bool(const QString& deviceId, const QString& presentedKey, const QByteArray& frame)>
            sendRawStringToDevice;
        // Disposal of the plugged-in services.
        std::function<void()> disposeVerification;
        std::function<void()> disposeMessageHandler;
    };

    struct Collaborators {
        DeviceManagerService* deviceManager = nullptr;
        DownloadTokenManager* downloadTokens = nullptr;
        DiscoveryService* registry = nullptr;
        Clock* clock = nullptr;
        ServerEnvironment environment;
        // The production instance starts itself; tests start theirs when they are ready.
        bool autoStart = true;
        // What peers can make the server hold (ConnectionLimits).
        ConnectionLimits limits = ConnectionLimits::forThisProcess();
    };

    explicit WebServerService(Collaborators collaborators, QObject* parent = nullptr);
    ~WebServerService() override;

    static WebServerService& instance();

    // Hooks may be set any time before the first connection arrives.
    ServerHooks& hooks() { return hooks_; }

    QCoro::Task<> initialize();
    QCoro::Task<> restart();
    QCoro::Task<> stop(bool force = false);
    void dispose();

    QString getDeviceId() const;
    bool sendToDevice(const QString& deviceId, const Json& message);
    QStringList presentedEncryptionKeysForDevice(const QString& deviceId) const;
    bool sendRawStringToDevice(const QString& deviceId, const QString& presentedKey, const QByteArray& frame);
    void disConnectionByDeviceId(const QString& deviceId);
    // The background-mode policy, plugged in by the pipeline (null unplugs it). Callbacks
    // registered before it is there wait here and are handed over; a key registered twice keeps
    // its first callback, a null key always adds.
    void setLifecycleManager(LifecycleManagerService* manager);
    void addLifecycleResumedCallback(std::function<void()> callback, const void* key = nullptr);
    void removeLifecycleResumedCallback(const void* key);
    void addBackgroundTransferCallback(std::function<void(bool)> callback, const void* key = nullptr);
    int port() const;
    std::optional<QString> serverIp() const;
    bool isRunning() const;
    // The start found no local address; the server starts by itself once one exists.
    bool isWaitingForNetwork() const;
    std::optional<QString> lastErrorMessage() const { return errorHandler_.lastErrorMessage(); }
    std::optional<QString> lastErrorDetails() const { return errorHandler_.lastErrorDetails(); }

    // Called by the verification service for connections it gives up (rejected or timed out).
    void handleRejectedConnections(const QStringList& connectionIds);
    std::optional<QString> getConnectionIp(WebSocketConnection* channel) const;
    // The pipeline publishes each inbound application message here; listeners follow messages().
    void publishInboundMessage(const InboundMessage& message) { emit messages(message); }

    WebSocketConnectionManager& connectionManager() { return *connectionManager_; }
    DeviceManagerService& deviceManager() { return deviceManager_; }
    HttpServerManager& httpManager() { return *httpManager_; }
    const OpenSocketBudget& socketBudget() const { return socketBudget_; }

signals:
    void serverState(tavlimo::ServerState state);
    void messages(const tavlimo::InboundMessage& message);

private:
    void autoStartServer();
    QCoro::Task<> doInitialize();
    QCoro::Task<> fullRestart(bool force);
    std::optional<HttpResponse> handleUpgrade(const HttpRequest& request);

    ServerErrorHandler errorHandler_;
    DeviceManagerService& deviceManager_;
    DownloadTokenManager& downloadTokens_;
    DiscoveryService& registry_;
    Clock& clock_;
    ConnectionLimits limits_;
    OpenSocketBudget socketBudget_;
    std::unique_ptr<HttpServerManager> httpManager_;
    std::unique_ptr<WebSocketConnectionManager> connectionManager_;
    std::unique_ptr<WebSocketEntry> entry_;
    std::unique_ptr<InitCoordinator> initCoordinator_;
    ServerHooks hooks_;
    bool fullRestartInProgress_ = false;
    LifecycleManagerService* lifecycleManager_ = nullptr;
    LifecycleCallbacks<> pendingResumed_;
    LifecycleCallbacks<bool> pendingBackgroundTransfer_;
    Logger logger_ { QStringLiteral("WebServerService") };
};

} // namespace tavlimo
