#include "app/core/services/web_server/server_environment.h"

#include "app/core/services/web_server/stand_ins.h"
#include "app/core/utils/logger.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <memory>

namespace tavlimo {

namespace {

// Some systems ask the user for network access the first time a program talks to the
// network; one small HTTPS request before the bind makes that happen at a clear moment.
QCoro::Task<> probeNetworkPermission()
{
    const Logger logger(QStringLiteral("HttpServerManager"));
    auto manager = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(QUrl(QStringLiteral("https://nmcheck.gnome.org/check_network_status.txt")));
    request.setTransferTimeout(4000);
    QNetworkReply* reply = manager->get(request);
    co_await qCoro(reply).waitForFinished();
    if (reply->error() == QNetworkReply::NoError)
        logger.info(QStringLiteral("Network permission probe status: %1")
                        .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
    else
        logger.warning(QStringLiteral("Network permission request failed or timed out: ") + reply->errorString());
    reply->deleteLater();
}

QCoro::Task<> nothing() { co_return; }

} // namespace

ServerEnvironment ServerEnvironment::production()
{
    ServerEnvironment env;
    env.temporaryDirectory = stand_in::temporaryDirectory;
    env.findBestLocalIp = stand_in::findBestLocalIp;
    env.initialPort = stand_in::initialPort;
    env.maxPortAttempts = stand_in::maxPortAttempts;
    env.serverPort = stand_in::serverPort;
    env.setServerPort = stand_in::setServerPort;
    env.showServerStartedNotification = [](const QString& address, int port) {
        Logger(QStringLiteral("HttpServerManager"))
            .info(QStringLiteral("Server started notification: %1:%2").arg(address).arg(port));
    };
    env.sendFileDir = stand_in::sendFileDir;
    env.isValidTransferId = stand_in::isValidTransferId;
    env.isWithin = stand_in::isWithin;
    env.contentType = stand_in::contentType;
    env.isImage = stand_in::isImage;
    env.isVideo = stand_in::isVideo;
    env.requestNetworkPermission = probeNetworkPermission;
    env.ensureTrustedDevicesLoaded = nothing;
    env.initializeConnectivity = nothing;
    env.isNetworkConnected = [] { return true; };
    env.subscribeNetworkChanges = [](std::function<void()>) { return std::function<void()>([] {}); };
    return env;
}

} // namespace tavlimo
