#pragma once

#include "app/core/services/web_server/http/byte_range.h"
#include "app/core/services/web_server/http/http_listener.h"
#include "app/core/services/web_server/http/http_response.h"
#include "app/core/services/web_server/server_environment.h"
#include "app/core/services/web_server/server_state.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavlimo {

class DeviceManagerService;
class DownloadTokenManager;
class WebSocketConnectionManager;

// The LAN server's listener and its life cycle (web assets, address, port search, bind, stop,
// restart after a network change) and its two HTTP routes: the browser client's files and the
// token-guarded download route, both with byte ranges.
class HttpServerManager : public QObject {
    Q_OBJECT
public:
    HttpServerManager(DeviceManagerService& deviceManager, DownloadTokenManager& downloadTokens,
        ServerEnvironment environment, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~HttpServerManager() override;

    QCoro::Task<> initialize();
    QCoro::Task<> stop(bool force = false);
    void dispose();

    HttpListener* server() const { return server_; }
    std::optional<int> boundPort() const { return boundPort_; }
    std::optional<QString> serverAddress() const { return serverAddress_; }
    bool isRunning() const { return running_; }
    // A start found no local address and the manager looks for one, to start once it exists.
    bool isWaitingForNetwork() const { return addressTimer_ != nullptr; }
    std::optional<QString> webAssetsFolder() const { return webAssetsFolder_; }
    const ServerEnvironment& environment() const { return env_; }

    void setConnectionRegistry(WebSocketConnectionManager* registry) { connectionRegistry_ = registry; }
    // The caps every listener this manager binds holds its accepted sockets to.
    void setSocketBudget(OpenSocketBudget* budget) { socketBudget_ = budget; }
    std::function<QCoro::Task<>()> restartCallback;

    HttpResponse handleHttpRequest(const HttpRequest& request);
    HttpResponse handleStaticFileRequest(const HttpRequest& request);
    HttpResponse handleFileDownloadRequest(const HttpRequest& request);

    // While a start found no local address, how often the address is looked for again.
    static constexpr std::chrono::seconds kAddressPollInterval { 5 };

    static inline const QStringList kCriticalFiles { QStringLiteral("index.html"), QStringLiteral("js/connection.js"),
        QStringLiteral("main.js") };

signals:
    void serverState(tavlimo::ServerState state);

private:
    QCoro::Task<> start();
    void prepareWebAssets();
    QCoro::Task<std::optional<QString>> findLocalIp();
    bool bind(int port);
    void setupNetworkMonitoring();
    // After a start found no address: on every connectivity change and every poll, look again,
    // and once one exists run the restart callback (a full start).
    void watchForLocalAddress();
    void stopWatchingForLocalAddress();
    QCoro::Task<> startOnceAnAddressExists();
    QCoro::Task<> restartDueToNetworkChange();
    HttpResponse handleRangeRequest(
        const QByteArray& rangeHeader, const QString& path, qint64 size, const QByteArray& contentType);

    DeviceManagerService& deviceManager_;
    DownloadTokenManager& downloadTokens_;
    ServerEnvironment env_;
    Clock& clock_;
    Logger logger_ { QStringLiteral("HttpServerManager") };

    QPointer<HttpListener> server_;
    std::optional<int> boundPort_;
    std::optional<QString> serverAddress_;
    bool running_ = false;
    std::optional<QString> webAssetsFolder_;
    std::function<void()> networkSubscription_;
    bool networkRestartInProgress_ = false;
    std::unique_ptr<ClockTimer> addressTimer_;
    std::function<void()> addressSubscription_;
    bool addressCheckInProgress_ = false;
    WebSocketConnectionManager* connectionRegistry_ = nullptr;
    OpenSocketBudget* socketBudget_ = nullptr;
};

} // namespace tavlimo
