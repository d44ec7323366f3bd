/*
 * Builds the HTTP side, the WebSocket connection manager and the upgrade entry, and joins them
 * with callbacks that look up the plugged-in hooks at call time. A start runs through the init
 * coordinator: doInitialize() brings up the HTTP manager, then its listener gets handlers that
 * send requests to that manager and upgrades to the entry. A stop waits for the coordinator, drops
 * the connections and then stops the HTTP side; a full restart is a stop, a pause and a start.
 * Lifecycle callbacks wait in pending lists until a lifecycle manager is set.
 */
#include "app/core/services/web_server_service.h"

#include "app/core/services/download_token_manager.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/web_server/http_server_manager.h"
#include "app/core/services/web_server/init_coordinator.h"
#include "app/core/services/web_server/lifecycle_manager_service.h"
#include "app/core/services/web_server/websocket_connection_manager.h"
#include "app/core/utils/async.h"

#include <QTimer>

#include <exception>

namespace tavlimo {

namespace {

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

} // namespace

// Dereferences the four collaborator pointers at once, so none may be null although each defaults
// to null. The objects stay the caller's and must outlive this one. `limits_` is declared before
// `socketBudget_`, so it is set when the budget is built from it.
WebServerService::WebServerService(Collaborators c, QObject* parent)
    : QObject(parent)
    , deviceManager_(*c.deviceManager)
    , downloadTokens_(*c.downloadTokens)
    , registry_(*c.registry)
    , clock_(*c.clock)
    , limits_(c.limits)
    , socketBudget_(limits_)
{
    initCoordinator_ = std::make_unique<InitCoordinator>();
    httpManager_
        = std::make_unique<HttpServerManager>(deviceManager_, downloadTokens_, std::move(c.environment), clock_);
    connect(httpManager_.get(), &HttpServerManager::serverState, this, &WebServerService::serverState);
    httpManager_->setSocketBudget(&socketBudget_);

    connectionManager_
        = std::make_unique<WebSocketConnectionManager>(deviceManager_, downloadTokens_, registry_, clock_, limits_);
    connectionManager_->senderIdProvider = [this] { return getDeviceId(); };
    // Through `hooks_` at call time, so that services plugged in after construction are reached.
    auto& registryHooks = connectionManager_->hooks;
    registryHooks.cleanupVerificationForConnection = [this](const QString& id) {
        if (hooks_.cleanupVerificationForConnection)
            hooks_.cleanupVerificationForConnection(id);
    };
    registryHooks.cancelActiveTransfersForConnection = [this](const QString& connection, const QString& device) {
        if (hooks_.cancelActiveTransfersForConnection)
            hooks_.cancelActiveTransfersForConnection(connection, device);
    };
    registryHooks.revertPeerKeysToPinned = [this](const QString& device) {
        if (hooks_.revertPeerKeysToPinned)
            hooks_.revertPeerKeysToPinned(device);
    };
    registryHooks.notifyInboundDisconnected = [this](const QString& device) {
        if (hooks_.notifyInboundDisconnected)
            hooks_.notifyInboundDisconnected(device);
    };
    registryHooks.connectionForgotten = [this](WebSocketConnection* channel, const QString& id) {
        if (hooks_.onConnectionClosed)
            hooks_.onConnectionClosed(channel, id);
    };

    httpManager_->setConnectionRegistry(connectionManager_.get());
    httpManager_->restartCallback = [this]() { return fullRestart(true); };

    entry_ = std::make_unique<WebSocketEntry>(*connectionManager_, errorHandler_, clock_);
    entry_->hooks.serverDeviceId = [this] { return getDeviceId(); };
    entry_->hooks.hasPendingCodeRequest
        = [this](const QString& id) { return hooks_.hasPendingCodeRequest && hooks_.hasPendingCodeRequest(id); };
    // Without a frame hook the content is dropped, but the arrival is still reported to the
    // connection manager as activity of the channel.
    entry_->hooks.handleWebSocketMessage = [this](WebSocketConnection* channel, const WebSocketFrame& frame) {
        if (hooks_.onFrame)
            hooks_.onFrame(channel, frame);
        else
            connectionManager_->markInboundActivity(channel);
    };
    entry_->hooks.requestVerification
        = [this](WebSocketConnection* channel, QString id, std::optional<Json> info) -> QCoro::Task<> {
        if (hooks_.onConnectionAdmitted)
            return hooks_.onConnectionAdmitted(channel, std::move(id), std::move(info));
        // A task is due even without a hook, so this one finishes at once. The lambda captures
        // nothing, so its coroutine does not depend on the temporary lambda object.
        return []() -> QCoro::Task<> { co_return; }();
    };
    // `registry_` is not owned and holds this callback with its captured `this`, so the destructor
    // has to clear it.
    registry_.disconnectConnectionsOfDevice = [this](const QString& device) { disConnectionByDeviceId(device); };

    if (c.autoStart)
        autoStartServer();
}

WebServerService::~WebServerService()
{
    if (registry_.disconnectConnectionsOfDevice)
        registry_.disconnectConnectionsOfDevice = nullptr;
    // Done in the destructor's body because `hooks_` is declared after `connectionManager_` and so
    // is destroyed before it; the manager's callbacks read `hooks_` and need it alive.
    connectionManager_->cleanup();
}

WebServerService& WebServerService::instance()
{
    // Created on first use and never deleted, so its destructor does not run at exit. The `true`
    // is autoStart, which takes effect only once an event loop runs.
    static WebServerService* service
        = new WebServerService(Collaborators { &DeviceManagerService::instance(), &DownloadTokenManager::instance(),
            &DiscoveryService::instance(), &Clock::system(), ServerEnvironment::production(), true });
    return *service;
}

// Queues two jobs for the event loop, so the constructor returns before either runs and its caller
// can still set hooks. The server start does not wait for the connectivity job, and an exception
// in one does not stop the other.
void WebServerService::autoStartServer()
{
    QTimer::singleShot(0, this, [this] {
        // `self` is a parameter, not a capture: parameters are copied into the coroutine frame,
        // while captures live in the lambda, which is gone when the timer callback returns,
        // possibly with the coroutine still suspended.
        auto connectivity = [](WebServerService* self) -> QCoro::Task<> {
            try {
                if (self->httpManager_->environment().initializeConnectivity)
                    co_await self->httpManager_->environment().initializeConnectivity();
                self->logger_.info(QStringLiteral("Network connectivity service initialized"));
            } catch (const std::exception& error) {
                self->logger_.warning(
                    QStringLiteral("Failed to initialize network connectivity service: ") + errorText(error));
            }
        };
        startDetached(
            connectivity(this), logger_, QStringLiteral("Failed to initialize network connectivity service: "));
    });
    QTimer::singleShot(0, this, [this] {
        auto start = [](WebServerService* self) -> QCoro::Task<> {
            try {
                co_await self->initialize();
            } catch (const std::exception& error) {
                self->errorHandler_.handleError(QStringLiteral("Auto-start failed: ") + errorText(error));
            }
        };
        startDetached(start(this), logger_, QStringLiteral("Auto-start failed: "));
    });
}

// The first function yields the listener, read only after doInitialize() has finished; the second
// gives that listener its handlers. They capture `this`, so they must not be called once the
// service is gone.
QCoro::Task<> WebServerService::initialize()
{
    co_await initCoordinator_->run(
        [this]() -> QCoro::Task<HttpListener*> {
            co_await doInitialize();
            co_return httpManager_->server();
        },
        [this](HttpListener* listener) {
            auto handlers = std::make_shared<HttpHandlers>();
            handlers->handleRequest
                = [this](const HttpRequest& request) { return httpManager_->handleHttpRequest(request); };
            handlers->checkUpgrade = [this](const HttpRequest& request) { return handleUpgrade(request); };
            handlers->adoptUpgrade
                = [this](QTcpSocket* socket, const HttpRequest& request) { entry_->adoptUpgrade(socket, request); };
            handlers->recordFailure = [this](const QString& error) { errorHandler_.handleError(error); };
            listener->setHandlers(std::move(handlers));
        });
}

std::optional<HttpResponse> WebServerService::handleUpgrade(const HttpRequest& request)
{
    return entry_->checkUpgrade(request);
}

// The trusted devices are loaded before the HTTP manager starts, and a failed load prevents that
// start. Errors are recorded and rethrown: swallowed here, a failed start would look like a
// success to the code awaiting it.
QCoro::Task<> WebServerService::doInitialize()
{
    logger_.info(QStringLiteral("Initializing WebServerService..."));
    try {
        if (httpManager_->environment().ensureTrustedDevicesLoaded)
            co_await httpManager_->environment().ensureTrustedDevicesLoaded();
        co_await httpManager_->initialize();
    } catch (const std::exception& error) {
        errorHandler_.handleError(QStringLiteral("Failed to initialize WebServerService: ") + errorText(error));
        throw;
    }
}

// Waiting first keeps a stop from cutting into a start still under way. A failure is rethrown
// after it is recorded, so fullRestart() does not go on to initialize().
QCoro::Task<> WebServerService::stop(bool force)
{
    co_await initCoordinator_->waitIdle();
    logger_.info(QStringLiteral("Stopping WebServerService (force=%1)...").arg(force ? "true" : "false"));
    try {
        connectionManager_->cleanup();
        co_await httpManager_->stop(force);
    } catch (const std::exception& error) {
        errorHandler_.handleError(QStringLiteral("Failed to stop WebServerService: ") + errorText(error));
        throw;
    }
}

QCoro::Task<> WebServerService::restart() { co_await fullRestart(false); }

// A call made while a full restart is running returns at once, without an error and without
// waiting, so its return does not mean the server is up again. Its `force` is lost too: a forced
// call during a plain restart() does not make that one forced.
QCoro::Task<> WebServerService::fullRestart(bool force)
{
    if (fullRestartInProgress_) {
        logger_.info(QStringLiteral("Full restart already in progress, skipping"));
        co_return;
    }
    fullRestartInProgress_ = true;
    try {
        logger_.info(QStringLiteral("Performing full server restart (force=%1)...").arg(force ? "true" : "false"));
        co_await stop(force);
        co_await clock_.sleep(std::chrono::milliseconds(500));
        co_await initialize();
        logger_.info(QStringLiteral("Full server restart completed"));
    } catch (...) {
        // Left set after a failure, the flag would turn each later restart into a no-op.
        fullRestartInProgress_ = false;
        throw;
    }
    fullRestartInProgress_ = false;
}

// Runs without suspending, unlike stop(). The message handler is disposed of only after the
// connections are cleaned up, so it is still there for callbacks which that cleanup triggers.
void WebServerService::dispose()
{
    if (hooks_.disposeVerification)
        hooks_.disposeVerification();
    connectionManager_->cleanup();
    httpManager_->dispose();
    if (hooks_.disposeMessageHandler)
        hooks_.disposeMessageHandler();
    if (lifecycleManager_)
        lifecycleManager_->dispose();
}

QString WebServerService::getDeviceId() const { return deviceManager_.serverDeviceIdOrPlaceholder(); }

bool WebServerService::sendToDevice(const QString& deviceId, const Json& message)
{
    return hooks_.sendToDevice && hooks_.sendToDevice(deviceId, message);
}

QStringList WebServerService::presentedEncryptionKeysForDevice(const QString& deviceId) const
{
    return hooks_.presentedEncryptionKeysForDevice ? hooks_.presentedEncryptionKeysForDevice(deviceId) : QStringList();
}

bool WebServerService::sendRawStringToDevice(const QString& deviceId, const QString& presentedKey, const QByteArray& frame)
{
    return hooks_.sendRawStringToDevice && hooks_.sendRawStringToDevice(deviceId, presentedKey, frame);
}

void WebServerService::disConnectionByDeviceId(const QString& deviceId)
{
    connectionManager_->disconnectByDeviceId(deviceId, QStringLiteral("server_disconnect"));
}

// The manager is not owned. Passing null pulls back nothing already handed over; callbacks added
// from then on wait in the pending lists for the next manager.
void WebServerService::setLifecycleManager(LifecycleManagerService* manager)
{
    lifecycleManager_ = manager;
    if (!manager)
        return;
    pendingResumed_.moveInto(manager->resumedCallbacks());
    pendingBackgroundTransfer_.moveInto(manager->backgroundTransferCallbacks());
}

void WebServerService::addLifecycleResumedCallback(std::function<void()> callback, const void* key)
{
    (lifecycleManager_ ? lifecycleManager_->resumedCallbacks() : pendingResumed_).add(std::move(callback), key);
}

// Searches only the list now in use. A callback added before the manager was set has been moved
// there, so its key still finds it.
void WebServerService::removeLifecycleResumedCallback(const void* key)
{
    (lifecycleManager_ ? lifecycleManager_->resumedCallbacks() : pendingResumed_).remove(key);
}

void WebServerService::addBackgroundTransferCallback(std::function<void(bool)> callback, const void* key)
{
    (lifecycleManager_ ? lifecycleManager_->backgroundTransferCallbacks() : pendingBackgroundTransfer_)
        .add(std::move(callback), key);
}

// Falls back to the environment's initial port while nothing is bound, so a value here does not
// prove that the server is listening.
int WebServerService::port() const
{
    if (const auto bound = httpManager_->boundPort())
        return *bound;
    return httpManager_->environment().initialPort();
}

std::optional<QString> WebServerService::serverIp() const { return httpManager_->serverAddress(); }

bool WebServerService::isRunning() const { return httpManager_->isRunning(); }

bool WebServerService::isWaitingForNetwork() const { return httpManager_->isWaitingForNetwork(); }

void WebServerService::handleRejectedConnections(const QStringList& connectionIds)
{
    entry_->handleRejectedConnections(connectionIds);
}

std::optional<QString> WebServerService::getConnectionIp(WebSocketConnection* channel) const
{
    return connectionManager_->getConnectionIp(channel);
}

} // namespace tavlimo
