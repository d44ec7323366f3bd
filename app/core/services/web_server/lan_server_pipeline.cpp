/*
 * Joins the LAN server to the services that verify, decrypt, dispatch and answer its traffic. The
 * constructor builds those parts, and wire() then connects them with callbacks, mostly through the
 * server's hooks. A frame enters at takeFrame, which checks the connection's allowance and passes
 * it to the message pipeline; encrypted and application messages go on from there to the envelope
 * handler, and binary chunks to the file coordinator. The methods after revertPeerKeysToPinned let
 * those parts reach the server without holding it. The callbacks capture this object, so the
 * destructor has to take them back.
 */
#include "app/core/services/web_server/lan_server_pipeline.h"

#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/web_server/admission/presented_keys.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/file_service/file_service.h"
#include "app/core/services/network_connectivity_service.h"
#include "app/core/services/notification_service.h"
#include "app/core/services/stats_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/services/verification_dialog_service.h"
#include "app/core/services/web_server/admission/production_admission_environment.h"
#include "app/core/services/web_server_service.h"
#include "app/core/utils/async.h"

#include "app/core/services/web_server/websocket/websocket_connection.h"

namespace tavlimo {

namespace {
// Yields null for a null pointer or for an object of another class, so callers have to allow for
// both.
WebSocketConnection* socketOf(QObject* connection)
{
    return qobject_cast<WebSocketConnection*>(connection);
}

std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}
} // namespace

// Several members receive references to others, or this object itself, while it is still being
// built. The wiring therefore waits for the constructor body, when all members exist. The file
// coordinator and the lifecycle manager may be null, and the code that uses them tests for that.
LanServerPipeline::LanServerPipeline(Collaborators c, QObject* parent)
    : QObject(parent),
      server_(c.server),
      discovery_(c.discovery),
      clock_(c.clock),
      crypto_(c.crypto),
      trustStore_(c.trustStore),
      environment_(c.environment),
      allowances_(c.clock, c.server.connectionManager().limits(),
                  [&connections = c.server.connectionManager()](QObject* connection) {
                      // Labels a connection for the allowances; one the manager has no id for
                      // reads "connection (unknown)".
                      return QStringLiteral("connection ")
                          + connections.getConnectionId(socketOf(connection)).value_or(QStringLiteral("(unknown)"));
                  }),
      verification_(c.environment, c.dialog, c.clock),
      pipeline_({c.server.connectionManager(), verification_, c.crypto, c.trustStore, c.environment, allowances_, c.clock}),
      replayCache_(c.clock),
      sender_(*this, c.crypto, c.clock),
      fileCoordinator_(makeFileCoordinator(c)),
      envelopes_({*this, c.crypto, sender_, replayCache_, c.messageStore, fileCoordinator_.get(), c.clock,
                  [](int length) { StatsService::instance().trackReceiveText(length); }}),
      accountPeers_({c.server.connectionManager(), pipeline_, c.discovery, c.clock}),
      lifecycle_(makeLifecycleManager(c))
{
    wire();
}

// Needs both the notification and the connectivity service; without either there is no lifecycle
// manager, and wire() skips its registration. The file service is optional here: without it, the
// manager gets a null transfers pointer.
std::unique_ptr<LifecycleManagerService> LanServerPipeline::makeLifecycleManager(const Collaborators& c)
{
    if (!c.notifications || !c.connectivity)
        return nullptr;
    // The controls are closures rather than values, so the running state, device id and connection
    // count are read at the time of each call.
    LifecycleManagerService::ServerControls controls{
        [this](bool force) { return server_.stop(force); },
        [this] { return server_.restart(); },
        [this] { return server_.isRunning(); },
        [this] { return server_.getDeviceId(); },
        [this](const Json& message) { sender_.broadcast(message); },
        [this] { return int(server_.connectionManager().allConnections().size()); }};
    return std::make_unique<LifecycleManagerService>(LifecycleManagerService::Collaborators{
        std::move(controls), c.files ? &c.files->transfers() : nullptr, *c.notifications, *c.connectivity,
        c.lifecycle, c.clock});
}

// Returns null when there is no file service. wire() then leaves the binary chunk handler and the
// transfer cancelling hook unset. The closures use the sender and the server only when called, not
// while the coordinator is being built.
std::unique_ptr<FileTransferCoordinator> LanServerPipeline::makeFileCoordinator(const Collaborators& c)
{
    if (!c.files)
        return nullptr;
    return std::make_unique<FileTransferCoordinator>(FileTransferCoordinator::Collaborators{
        *c.files, c.messageStore, [this] { return server_.getDeviceId(); },
        [this](const QString& deviceId, const Json& message) { return sender_.sendToDevice(deviceId, message); },
        c.clock, [](qint64 size, std::optional<QString> extension) {
            StatsService::instance().trackReceiveFile(size, std::move(extension));
        }});
}

// The first call builds and wires the one pipeline around the application's services. It is
// allocated with new and not deleted here, so its destructor does not run at program exit. The
// environment is a separate static, built first because the pipeline keeps using it.
LanServerPipeline& LanServerPipeline::instance()
{
    static ProductionAdmissionEnvironment environment;
    static LanServerPipeline* pipeline = new LanServerPipeline(Collaborators{
        WebServerService::instance(), DiscoveryService::instance(), CryptoService::instance(),
        TrustedDeviceService::instance(), environment,
        VerificationDialogService::instance(), MessageStoreService::instance(), &FileService::instance(),
        Clock::system(), &NotificationService::instance(), &NetworkConnectivityService::instance(),
        AppBinding::instance()});
    return *pipeline;
}

// The server is held by reference and can outlive this object, so the callbacks installed in it
// must go before the members they use. Assigning an empty struct clears all server hooks at once,
// while the connection manager's hook is cleared by itself. The server also holds a plain pointer
// to the lifecycle manager, which is reset before its owner here is destroyed.
LanServerPipeline::~LanServerPipeline()
{
    WebServerService::ServerHooks& hooks = server_.hooks();
    hooks = {};
    server_.connectionManager().hooks.authorizedDeviceIdOf = nullptr;
    server_.setLifecycleManager(nullptr);
    replayCache_.stop();
}

// Installs the callbacks between the server, the verification service and the message pipeline.
// Closures that capture `connections` by reference refer to the server's own manager, not to the
// local name, and so remain usable after this method returns.
void LanServerPipeline::wire()
{
    WebSocketConnectionManager& connections = server_.connectionManager();
    verification_.onConnectionsRejected = [this](const QStringList& ids) { server_.handleRejectedConnections(ids); };
    verification_.frameWriter = [&connections](WebSocketConnection* channel, const QByteArray& frame) {
        return connections.send(channel, frame);
    };
    pipeline_.connectionAuthorized = [&connections](const QString& id) { connections.connectionAuthorized(id); };
    connections.hooks.authorizedDeviceIdOf = [this](WebSocketConnection* channel) {
        return pipeline_.admissionOf(channel)->authorizedDeviceId();
    };

    pipeline_.encryptedMessageHandler = [this](QObject* connection, const Json& frame) {
        envelopes_.handleEncryptedMessage(connection, frame);
    };
    // The handling is a coroutine that may go on after this call returns, so it owns the message
    // and the id, and holds the connection through a QPointer that turns null if the connection is
    // destroyed meanwhile.
    pipeline_.webMessageDispatcher = [this](InboundMessage message, QString authorizedId,
                                            QPointer<QObject> connection) {
        startDetached(envelopes_.handleWebMessage(std::move(message), std::move(authorizedId), connection), logger_,
                      QStringLiteral("处理消息失败: "));
    };
    pipeline_.discoveryAddDevice = [this](const Json& device) { discovery_.addDevice(device); };
    connect(&pipeline_, &MessageHandlerService::messages, &server_, &WebServerService::publishInboundMessage);

    WebServerService::ServerHooks& hooks = server_.hooks();
    // This lambda is not a coroutine itself; it hands back the admission's task, so the task does
    // not depend on the lambda's captures.
    hooks.onConnectionAdmitted = [this](WebSocketConnection* channel, QString connectionId,
                                        std::optional<Json> deviceInfo) -> QCoro::Task<> {
        return pipeline_.admissionOf(channel)->requestVerification(std::move(connectionId), std::move(deviceInfo));
    };
    hooks.onFrame = [this](WebSocketConnection* channel, const WebSocketFrame& frame) { takeFrame(channel, frame); };
    hooks.onConnectionClosed = [this](WebSocketConnection* channel, const QString&) { connectionClosed(channel); };
    hooks.revertPeerKeysToPinned = [this](const QString& deviceId) { revertPeerKeysToPinned(deviceId); };
    hooks.notifyInboundDisconnected = [this](const QString& deviceId) {
        environment_.attestNotifyInboundDisconnected(deviceId);
    };
    // The admission can be told only while the manager still finds a channel for the id. The
    // verification cleanup goes by id alone and so runs in either case.
    hooks.cleanupVerificationForConnection = [this, &connections](const QString& id) {
        if (WebSocketConnection* channel = connections.channelOf(id))
            pipeline_.admissionOf(channel)->connectionEnded();
        verification_.cleanupVerificationForConnection(id);
    };
    hooks.hasPendingCodeRequest = [this](const QString& id) { return verification_.hasVerificationRequest(id); };
    hooks.sendToDevice = [this](const QString& deviceId, const Json& message) {
        return sender_.sendToDevice(deviceId, message);
    };
    hooks.presentedEncryptionKeysForDevice = [this](const QString& deviceId) {
        return sender_.presentedEncryptionKeysForDevice(deviceId);
    };
    hooks.sendRawStringToDevice = [this](const QString& deviceId, const QString& key, const QByteArray& frame) {
        return sender_.sendRawStringToDevice(deviceId, key, frame);
    };
    // The chunk bytes are moved into the detached task, which therefore does not depend on the
    // caller's buffer.
    if (fileCoordinator_) {
        pipeline_.binaryChunkHandler = [this](QByteArray frame, QString authorizedId) {
            startDetached(fileCoordinator_->handleFileChunkBinaryData(std::move(frame), std::move(authorizedId)),
                          logger_, QStringLiteral("处理文件块数据失败: "));
        };
        hooks.cancelActiveTransfersForConnection = [this](const QString& connectionId, const QString& deviceId) {
            fileCoordinator_->cancelActiveTransfersForConnection(connectionId, deviceId);
        };
    }
    hooks.disposeVerification = [this] { verification_.dispose(); };
    // Unlike the destructor, this also empties the replay cache, since the pipeline object lives
    // on after the server has disposed its message handling.
    hooks.disposeMessageHandler = [this] {
        pipeline_.dispose();
        replayCache_.stop();
        replayCache_.clear();
    };
    if (lifecycle_) {
        server_.setLifecycleManager(lifecycle_.get());
        lifecycle_->registerLifecycleObserver();
    }
}

// Log lines written during this call are charged to the connection's own budget, so a peer cannot
// fill the log with what its frames provoke. The scope ends with the call.
void LanServerPipeline::takeFrame(WebSocketConnection* channel, const WebSocketFrame& frame)
{
    const auto allowance = allowances_.of(channel);
    LogBudgetScope charged(&allowance->logBudget());
    WebSocketConnectionManager& connections = server_.connectionManager();
    // The order of the tests matters: an admitted connection short-circuits the condition and
    // spends nothing from the allowance for unadmitted frames.
    if (!connections.isAdmitted(channel) && !allowance->takeUnadmittedFrame()) {
        // Frames that still arrive after the connection was turned away fall through to the
        // return, dropped without another log line or close.
        if (allowance->turnAway()) {
            // Said once, whatever the connection's own log budget has left.
            LogBudgetScope unbudgeted(nullptr);
            logger_.warning(QStringLiteral("🔒 SECURITY: 未获准入的连接发来过多的帧 —— 关闭: ")
                            + connections.getConnectionId(channel).value_or(QStringLiteral("(unknown)")));
            connections.closeAndCut(channel, WebSocketCloseCode::PolicyViolated,
                                    QStringLiteral("too_many_frames"));
        }
        return;
    }
    if (frame.binary)
        pipeline_.handleBinaryFrame(channel, frame.data);
    else
        pipeline_.handleTextFrame(channel, frame.data);
}

// These parts keep state under the channel's pointer. Unless it is dropped here, a later
// connection allocated at the same address could inherit it.
void LanServerPipeline::connectionClosed(WebSocketConnection* channel)
{
    pipeline_.forgetConnection(channel);
    replayCache_.forgetOwner(channel);
    allowances_.forget(channel);
}

// Without a pinned record both keys are passed as nullopt. A record with a public key but an empty
// signing key passes the first and nullopt for the second, so an empty string is never handed on
// as a key.
void LanServerPipeline::revertPeerKeysToPinned(const QString& deviceId)
{
    const auto pinned = trustStore_.pinnedKeysOf(deviceId);
    crypto_.revertPeerKeysToPinned(deviceId, pinned ? nonEmpty(pinned->publicKey) : std::nullopt,
                                            pinned ? nonEmpty(pinned->signingPublicKey) : std::nullopt);
}

// A null connection gets false, without touching the allowances.
bool LanServerPipeline::takeRefusalReply(QObject* connection)
{
    return connection && allowances_.of(connection)->takeRefusalReply();
}

void LanServerPipeline::markHeartbeatSeen(QObject* connection)
{
    server_.connectionManager().markHeartbeatSeen(connection);
}

void LanServerPipeline::sendText(QObject* connection, const QString& frame)
{
    sendUtf8Text(connection, frame.toUtf8());
}

// Failure is reported by exception, not by a return value: both for an object that is not an open
// WebSocketConnection and for a send the manager declines. Callers must be ready to catch it.
// sendText comes through here too, after converting to UTF-8.
void LanServerPipeline::sendUtf8Text(QObject* connection, const QByteArray& utf8)
{
    WebSocketConnection* socket = socketOf(connection);
    if (!socket || !socket->isValid())
        throw std::runtime_error("socket is not open");
    if (!server_.connectionManager().send(socket, utf8))
        throw std::runtime_error("the connection does not take what is sent to it");
}

QString LanServerPipeline::ownDeviceId() const
{
    return server_.getDeviceId();
}

SealedPassage LanServerPipeline::mayPassSealed(QObject* connection, const Json& innerType) const
{
    return pipeline_.admissionOf(connection)->mayPassSealed(innerType);
}

// An unknown connection gives an empty string, which the file message handler's interface takes to
// mean "not known".
QString LanServerPipeline::connectionIdOf(QObject* connection) const
{
    return server_.connectionManager().getConnectionId(socketOf(connection)).value_or(QString());
}

void LanServerPipeline::publish(const Json& message)
{
    server_.publishInboundMessage(message);
}

void LanServerPipeline::feedAttestation(QObject* connection, const Json& message)
{
    environment_.attestFeedFromSocket(socketOf(connection), message);
}

bool LanServerPipeline::hasDeviceInfo(const QString& deviceId) const
{
    return server_.connectionManager().getDeviceInfo(deviceId).has_value();
}

// Prefers the nickname, then the name, and falls back to the id when the manager has no record.
// Only an absent nickname is replaced; one that is present but empty is returned as it is.
QString LanServerPipeline::deviceDisplayName(const QString& deviceId) const
{
    const auto record = server_.connectionManager().getDeviceInfo(deviceId);
    if (!record)
        return deviceId;
    return record->nickname().value_or(record->name());
}

QList<QObject*> LanServerPipeline::deviceConnections(const QString& deviceId) const
{
    return server_.connectionManager().connectionsOf(deviceId);
}

// Copied one by one, because a QList of derived pointers does not convert to a QList of base
// pointers.
QList<QObject*> LanServerPipeline::allConnections() const
{
    QList<QObject*> out;
    for (WebSocketConnection* socket : server_.connectionManager().allConnections())
        out.append(socket);
    return out;
}

// Takes the ids from the device manager, not from the connections open at the moment.
QStringList LanServerPipeline::knownDeviceIds() const
{
    QStringList ids;
    for (const auto& [id, device] : server_.deviceManager().allDevices())
        ids.append(id);
    return ids;
}

} // namespace tavlimo
