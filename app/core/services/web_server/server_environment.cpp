#include "app/core/services/web_server/server_environment.h"

#include "app/core/config/network_config.h"
#include "app/core/services/file_service/transfer_path_sanitizer.h"
#include "app/core/services/network_connectivity_service.h"
#include "app/core/services/notification_service.h"
#include "app/core/services/settings_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/utils/file_tools.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/network_utility.h"
#include "app/core/utils/path_manager.h"



#include <memory>

namespace tavlimo {

namespace {

// Some systems ask the user for network access the first time a program talks to the
// network, and a small request to the vendor's captive-portal check before the bind makes that
// happen at a clear moment. Linux asks nobody, so there is nothing to trigger and no reason to
// send a request to a third-party host from every start.
QCoro::Task<> probeNetworkPermission()
{
    const Logger logger(QStringLiteral("HttpServerManager"));
    logger.fine(QStringLiteral("No network permission to request on this platform"));
    co_return;
}

QCoro::Task<std::optional<qint64>> savedPort() { co_return co_await SettingsService::instance().serverPort(); }
QCoro::Task<> savePort(qint64 port) { co_await SettingsService::instance().setServerPort(port); }
QCoro::Task<std::optional<QString>> localAddress() { co_return co_await NetworkUtility::instance().findBestLocalIp(); }
QCoro::Task<bool> networkConnected() { co_return co_await NetworkConnectivityService::instance().isConnected(); }
QCoro::Task<> startConnectivity() { co_await NetworkConnectivityService::instance().initialize(); }
QCoro::Task<> ensureTrustLoaded() { co_await TrustedDeviceService::instance().ensureLoaded(); }

QCoro::Task<> notifyStarted(QString address, int port)
{
    co_await NotificationService::instance().showServerStartedNotification(std::move(address), port);
}

} // namespace

ServerEnvironment ServerEnvironment::production()
{
    ServerEnvironment env;
    env.temporaryDirectory = [] { return PathManager::instance().temporaryDirectory(); };
    env.findBestLocalIp = localAddress;
    // Before NetworkConfig::initialize these raise its state error, and the start fails with it.
    env.initialPort = [] { return NetworkConfig::instance().initialPort(); };
    env.maxPortAttempts = [] { return NetworkConfig::instance().maxPortAttempts(); };
    env.serverPort = savedPort;
    env.setServerPort = savePort;
    env.showServerStartedNotification = notifyStarted;
    env.sendFileDir = [](const QString& transferId) { return PathManager::instance().getSendFileDir(transferId); };
    env.isValidTransferId = TransferPathSanitizer::isValidTransferId;
    env.isWithin
        = [](const QString& path, const QString& folder) { return TransferPathSanitizer::isWithin(folder, path); };
    env.contentType = FileTools::getContentType;
    env.isImage = FileTools::isImage;
    env.isVideo = FileTools::isVideo;
    env.requestNetworkPermission = probeNetworkPermission;
    env.ensureTrustedDevicesLoaded = ensureTrustLoaded;
    env.initializeConnectivity = startConnectivity;
    env.isNetworkConnected = networkConnected;
    env.subscribeNetworkChanges = [](std::function<void()> onChange) {
        auto connection = std::make_shared<QMetaObject::Connection>(QObject::connect(
            &NetworkConnectivityService::instance(), &NetworkConnectivityService::networkChanged, std::move(onChange)));
        return std::function<void()>([connection] { QObject::disconnect(*connection); });
    };
    return env;
}

} // namespace tavlimo
