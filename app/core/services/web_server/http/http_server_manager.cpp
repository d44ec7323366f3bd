/*
 * Starts, restarts and stops the LAN web server and answers its HTTP requests. A start copies the
 * web assets to a temporary folder, finds a local address and binds a port. If no address exists,
 * a timer and network reports keep looking for one and then go through restartCallback, as does a
 * network change while the server runs. Requests split into downloads under /files/, which need a
 * token, and static files from the copied assets. The coroutines share running_, server_ and the
 * subscriptions, so state that may change during an await is tested again after it.
 */
#include "app/core/services/web_server/http/http_server_manager.h"

#include "app/core/services/download_token_manager.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/server_error_handler.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "app/core/utils/async.h"
#include "app/core/utils/private_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUrlQuery>

#include <exception>

namespace tavlimo {

namespace {

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

const QString kAddressWatchFailure = QStringLiteral("Starting the server once an address exists failed: ");
const QString kStartedNoticeFailure = QStringLiteral("Failed to show server started notification: ");

// A notice that could not be shown is a warning, never a failed start.
QCoro::Task<> showStartedNotice(QCoro::Task<> notice, Logger logger)
{
    // The notice and the logger are taken by value, so the coroutine frame owns them while it runs
    // detached from start().
    try {
        co_await std::move(notice);
    } catch (const std::exception& error) {
        logger.warning(kStartedNoticeFailure + errorText(error));
    }
}

const QString kNoAddressMessage = QStringLiteral("Unable to get device IP address. Possible causes:\n"
                                                 "1. Device not connected to Wi-Fi or Ethernet\n"
                                                 "2. Network interface disabled\n"
                                                 "3. Network configuration error\n"
                                                 "\n"
                                                 "Suggested solutions:\n"
                                                 "- Check Wi-Fi connection status\n"
                                                 "- Ensure device is connected to LAN\n"
                                                 "- Restart network connection\n"
                                                 "- Check network settings");

// Names only the scanned range. A saved port outside it was tried as well but does not appear in
// the text.
QString noPortMessage(int first, int last)
{
    return QStringLiteral("Unable to find available port. Tried port range: %1-%2. Possible causes:\n"
                          "1. All ports are occupied\n"
                          "2. Firewall blocking port binding\n"
                          "3. Insufficient permissions\n"
                          "\n"
                          "Suggested solutions:\n"
                          "- Close other applications occupying ports\n"
                          "- Check firewall settings\n"
                          "- Restart application")
        .arg(first)
        .arg(last);
}

} // namespace

HttpServerManager::HttpServerManager(DeviceManagerService& deviceManager, DownloadTokenManager& downloadTokens,
    ServerEnvironment environment, Clock& clock, QObject* parent)
    : QObject(parent)
    , deviceManager_(deviceManager)
    , downloadTokens_(downloadTokens)
    , env_(std::move(environment))
    , clock_(clock)
{
    // Lets serverState carry its argument through queued connections, for instance to a receiver
    // in another thread.
    qRegisterMetaType<ServerState>();
}

HttpServerManager::~HttpServerManager()
{
    stopWatchingForLocalAddress();
    if (networkSubscription_)
        networkSubscription_();
    // The listener is a child and would otherwise be deleted in ~QObject, after the members of
    // this class are already gone.
    delete server_;
}

QCoro::Task<> HttpServerManager::initialize()
{
    if (running_) {
        logger_.info(QStringLiteral("HTTP server is already running, skipping initialization"));
        co_return;
    }
    emit serverState(ServerState::starting);
    try {
        if (env_.requestNetworkPermission) {
            // A refused or failed permission request is only logged; whether the network can be
            // used shows in start().
            try {
                co_await env_.requestNetworkPermission();
            } catch (const std::exception& error) {
                logger_.warning(QStringLiteral("Network permission request failed or timed out: ") + errorText(error));
            }
        }
        // Network monitoring begins only after a successful start. A start that failed for want of
        // an address relies on the watch set up in start() instead.
        co_await start();
        setupNetworkMonitoring();
        running_ = true;
        emit serverState(ServerState::running);
    } catch (const std::exception& error) {
        // The whole text was printed where it arose; its headline is enough here.
        logger_.severe(QStringLiteral("HTTP server initialization failed: ") + ServerErrorHandler::headline(errorText(error)),
                       errorText(error));
        running_ = false;
        // A start that now waits for an address is reported as waiting rather than as an error.
        // The exception is passed on in both cases, so the caller must handle it as well.
        emit serverState(isWaitingForNetwork() ? ServerState::waitingForNetwork : ServerState::error);
        throw;
    }
}

QCoro::Task<> HttpServerManager::start()
{
    if (running_) {
        logger_.info(QStringLiteral("HTTP server is already running"));
        co_return;
    }
    try {
        // Comes before the address and the port, so that missing critical files fail the start
        // while nothing is listening yet.
        prepareWebAssets();
        serverAddress_ = co_await findLocalIp();
        if (!serverAddress_) {
            // The watch is set up before the throw, because initialize() and
            // restartDueToNetworkChange() ask isWaitingForNetwork() when they catch the error.
            watchForLocalAddress();
            throw ServerStartError(kNoAddressMessage);
        }

        const int initial = env_.initialPort();
        const int attempts = env_.maxPortAttempts();
        std::optional<qint64> saved;
        if (env_.serverPort)
            saved = co_await env_.serverPort();
        // The saved port goes first, and a conflict falls back to the configured range. With 9000
        // saved, 8080 as the initial port and 3 attempts, the order is 9000, 8080, 8081, 8082.
        const int first = saved ? int(*saved) : initial;
        std::optional<int> bound;
        if (bind(first)) {
            bound = first;
        } else {
            logger_.warning(QStringLiteral("Port %1 is occupied, trying next port").arg(first));
            for (int port = initial; port < initial + attempts; ++port) {
                if (bind(port)) {
                    bound = port;
                    break;
                }
                logger_.warning(QStringLiteral("Port %1 is occupied, trying next port").arg(port));
            }
        }
        if (!bound) {
            logger_.warning(QStringLiteral("Unable to bind to any port"));
            // The last port is inclusive: from 8080 with 3 attempts the message says 8080-8082.
            throw ServerStartError(noPortMessage(initial, initial + attempts - 1));
        }
        boundPort_ = bound;
        // The port is already bound here, so failing to remember it for the next start costs a
        // warning and not the running server.
        try {
            if (env_.setServerPort)
                co_await env_.setServerPort(*bound);
        } catch (const std::exception& error) {
            logger_.warning(QStringLiteral("Failed to save server port %1: ").arg(*bound) + errorText(error));
        }
        logger_.info(QStringLiteral("HTTP server listening on %1:%2 (address %3)")
                         .arg(env_.bindAddress.toString())
                         .arg(*bound)
                         .arg(*serverAddress_));
        // From here on, further calls to start() and initialize() return early, and stop() has
        // something to stop.
        running_ = true;
        // Not awaited: the connections the listener has taken wait for the start to finish, and a
        // notification server that is slow to answer would hold them for its whole time-out.
        try {
            // This outer try catches what is thrown while the notice is being created; failures
            // during its await are handled in showStartedNotice().
            if (env_.showServerStartedNotification)
                startDetached(showStartedNotice(env_.showServerStartedNotification(
                                                    serverAddress_.value_or(QStringLiteral("unknown")), *bound),
                                  logger_),
                              logger_, kStartedNoticeFailure);
        } catch (const std::exception& error) {
            logger_.warning(kStartedNoticeFailure + errorText(error));
        }
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Failed to start HTTP server: ") + errorText(error));
        running_ = false;
        throw;
    }
}

void HttpServerManager::watchForLocalAddress()
{
    // The timer doubles as the sign that a watch is on, so repeated failed starts do not pile up
    // timers and subscriptions.
    if (addressTimer_)
        return;
    logger_.info(QStringLiteral("Waiting for a local IP address: the server starts as soon as one exists"));
    // Connectivity reports come quickly but not for every new address (a LAN without a default
    // route changes no connection kind), so a slow poll backs them up.
    addressTimer_ = clock_.schedule(
        kAddressPollInterval, [this] { startDetached(startOnceAnAddressExists(), logger_, kAddressWatchFailure); },
        true);
    // Reports and polls run the same check, and addressCheckInProgress_ keeps the two from
    // overlapping.
    if (env_.subscribeNetworkChanges)
        addressSubscription_ = env_.subscribeNetworkChanges(
            [this] { startDetached(startOnceAnAddressExists(), logger_, kAddressWatchFailure); });
}

// Does nothing when no watch is on. Resetting the timer also cancels a check that is waiting for
// its lookup, since that check tests addressTimer_ again before it starts the server.
void HttpServerManager::stopWatchingForLocalAddress()
{
    addressTimer_.reset();
    if (addressSubscription_) {
        addressSubscription_();
        addressSubscription_ = nullptr;
    }
}

QCoro::Task<> HttpServerManager::startOnceAnAddressExists()
{
    if (addressCheckInProgress_ || running_ || !addressTimer_)
        co_return;
    addressCheckInProgress_ = true;
    // The manager may be destroyed during the lookup. No member may be touched after the await
    // until this pointer has been tested.
    QPointer<HttpServerManager> self(this);
    std::optional<QString> address;
    try {
        if (env_.findBestLocalIp)
            address = co_await env_.findBestLocalIp();
    } catch (const std::exception&) {
        // A failed lookup counts as no address; the watch stays on, so a later poll or report can
        // try again.
        address.reset();
    }
    if (!self)
        co_return;
    addressCheckInProgress_ = false;
    // A stop() during the lookup has reset the timer, and the address found must then not start
    // the server.
    if (!address || address->isEmpty() || !addressTimer_)
        co_return;
    // The watch has to end before the restart. A start that again finds no address calls
    // watchForLocalAddress(), which does nothing while the old timer exists.
    stopWatchingForLocalAddress();
    logger_.info(QStringLiteral("Local IP address found (") + *address + QStringLiteral("), starting the server"));
    if (!restartCallback) {
        logger_.severe(QStringLiteral("No restart callback registered, cannot restart"));
        co_return;
    }
    // A start that still finds no address watches again.
    co_await restartCallback();
}

bool HttpServerManager::bind(int port)
{
    // Port 0 would make the system pick a free port, and values above 65535 would wrap in the cast
    // to quint16. Both count as a failed bind, so the search goes on.
    if (port <= 0 || port > 65535)
        return false;
    auto* listener = new HttpListener(clock_, socketBudget_, this);
    if (!listener->listen(env_.bindAddress, quint16(port))) {
        delete listener;
        return false;
    }
    // The previous listener is replaced only once the new one listens, so a failed attempt leaves
    // server_ as it was.
    delete server_;
    server_ = listener;
    return true;
}

// An exception, a missing lookup function and an empty address all end as nullopt, so start() has
// one case to handle.
QCoro::Task<std::optional<QString>> HttpServerManager::findLocalIp()
{
    std::optional<QString> address;
    try {
        if (env_.findBestLocalIp)
            address = co_await env_.findBestLocalIp();
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Failed to find local IP address: ") + errorText(error));
        co_return std::nullopt;
    }
    if (!address || address->isEmpty()) {
        logger_.severe(QStringLiteral("No local IP address found"));
        co_return std::nullopt;
    }
    co_return address;
}

void HttpServerManager::prepareWebAssets()
{
    try {
        const QString folder = env_.temporaryDirectory() + QStringLiteral("/web_assets");
        PrivatePaths::ensureFolder(folder);
        webAssetsFolder_ = folder;
        const QString root = env_.assetRoot;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            // Cuts the root and the slash after it: with root "/opt/web", the source
            // "/opt/web/js/a.js" gives "js/a.js". This relies on assetRoot having no trailing
            // slash.
            const QString relative = source.mid(root.size() + 1);
            const QString key = QStringLiteral("assets/web/") + relative;
            const QString target = folder + u'/' + relative;
            const QString parent = QFileInfo(target).absolutePath();
            // Subfolders are created as their first file turns up, because the iterator yields
            // only files.
            if (!QDir(parent).exists()) {
                PrivatePaths::ensureFolder(parent);
                logger_.info(QStringLiteral("Created directory: ") + parent);
            }
            QFile in(source);
            QFile out(target);
            // A file that cannot be copied is logged and skipped. Whether the start may go on is
            // decided after the loop, by the critical files alone.
            if (!in.open(QIODevice::ReadOnly)
                || !out.open(QIODevice::WriteOnly | QIODevice::Truncate, PrivatePaths::kFilePermissions)
                || out.write(in.readAll()) < 0) {
                logger_.warning(QStringLiteral("Failed to copy resource file: ") + key + QStringLiteral(", error: ")
                    + (in.error() != QFile::NoError ? in.errorString() : out.errorString()));
                continue;
            }
            logger_.info(QStringLiteral("Copied resource file: ") + key + QStringLiteral(" -> ") + target);
        }
        // The whole list is gathered before throwing, so that the message names every missing file
        // at once.
        QStringList missing;
        for (const QString& name : kCriticalFiles) {
            if (!QFileInfo::exists(folder + u'/' + name)) {
                logger_.severe(QStringLiteral("Critical file missing: ") + name);
                missing.append(name);
            }
        }
        if (!missing.isEmpty())
            throw ServerStartError(QStringLiteral("Missing critical web resource files: ") + missing.join(", ")
                + QStringLiteral("\n\nThis usually indicates incomplete application installation "
                                 "or deleted resource files.\n\nSuggested solutions:\n"
                                 "- Reinstall the application\n"
                                 "- Check application file integrity\n"
                                 "- Contact technical support"));
        logger_.info(QStringLiteral("Web assets preparation completed"));
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Web assets preparation failed: ") + errorText(error));
        throw;
    }
}

void HttpServerManager::setupNetworkMonitoring()
{
    // An existing subscription is kept; a second one would start two restarts per change and lose
    // the first one's cancel function.
    if (!env_.subscribeNetworkChanges || networkSubscription_)
        return;
    // The returned function ends the subscription; stop(), dispose() and the destructor call it.
    networkSubscription_ = env_.subscribeNetworkChanges([this] {
        startDetached(
            restartDueToNetworkChange(), logger_, QStringLiteral("Failed to restart server after network change: "));
    });
}

QCoro::Task<> HttpServerManager::restartDueToNetworkChange()
{
    if (networkRestartInProgress_) {
        logger_.info(QStringLiteral("Network restart already in progress, skipping"));
        co_return;
    }
    // Set before the first await, so that a burst of reports during the pause below leads to one
    // restart.
    networkRestartInProgress_ = true;
    try {
        co_await clock_.sleep(std::chrono::milliseconds(1000));
        // Each answer is awaited into a local: g++ 12 can resume a dead frame after
        // `if (co_await f())`.
        bool connected = true;
        if (env_.isNetworkConnected)
            connected = co_await env_.isNetworkConnected();
        if (!connected) {
            logger_.warning(QStringLiteral("Network not available, waiting for connection..."));
            // Polls up to ten times at 500 ms, about 5 seconds on top of the first second. The
            // restart is then tried even if there is still no connection.
            for (int i = 0; i < 10 && !connected; ++i) {
                co_await clock_.sleep(std::chrono::milliseconds(500));
                // Needs no test for a missing function: connected can be false only if
                // isNetworkConnected was there to say so.
                connected = co_await env_.isNetworkConnected();
            }
        }
        if (!restartCallback) {
            logger_.severe(QStringLiteral("No restart callback registered, cannot restart"));
            emit serverState(ServerState::error);
        } else {
            co_await restartCallback();
            logger_.info(QStringLiteral("Server successfully restarted after network change"));
        }
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Failed to restart server after network change: ") + errorText(error));
        // A start that found no address has said that it waits for one; that is no failure.
        if (!isWaitingForNetwork())
            emit serverState(ServerState::error);
    }
    // Reached after success and after a caught exception alike. If the flag stayed set, later
    // network changes would be skipped.
    networkRestartInProgress_ = false;
}

QCoro::Task<> HttpServerManager::stop(bool force)
{
    // A stopped server is not started behind the caller's back once an address appears.
    stopWatchingForLocalAddress();
    // The address watch is ended above even when nothing runs, because a server waiting for an
    // address has running_ false.
    if (!running_) {
        logger_.info(QStringLiteral("HTTP server is not running, skipping stop operation"));
        co_return;
    }
    emit serverState(ServerState::stopping);
    // Unsubscribed before the listener closes, so that a network change cannot set off a new
    // restart in the meantime. The next successful initialize() subscribes again.
    if (networkSubscription_) {
        networkSubscription_();
        networkSubscription_ = nullptr;
    }
    if (server_) {
        // shutdown() closes the port at once, so a following start can bind it again although the
        // object itself is deleted later from the event loop.
        server_->shutdown(force);
        server_->deleteLater();
        server_ = nullptr;
    }
    // The copies live only as long as the server runs; the next start writes them anew.
    if (webAssetsFolder_ && QDir(*webAssetsFolder_).exists())
        QDir(*webAssetsFolder_).removeRecursively();
    running_ = false;
    emit serverState(ServerState::stopped);
}

// Ends the subscriptions and the address watch but leaves a running listener alone; closing that
// is up to stop() or the destructor.
void HttpServerManager::dispose()
{
    stopWatchingForLocalAddress();
    if (networkSubscription_) {
        networkSubscription_();
        networkSubscription_ = nullptr;
    }
}

HttpResponse HttpServerManager::handleHttpRequest(const HttpRequest& request)
{
    // Matched against the path as sent, before any percent-decoding.
    if (request.head.path.startsWith("/files/"))
        return handleFileDownloadRequest(request);
    return handleStaticFileRequest(request);
}

HttpResponse HttpServerManager::handleStaticFileRequest(const HttpRequest& request)
{
    const QByteArray& path = request.head.path;
    // The path is not percent-decoded here, so "/a%20b.js" looks for a file with that literal
    // name.
    const QString relative
        = (path == "/" || path.isEmpty()) ? QStringLiteral("index.html") : QString::fromUtf8(path.mid(1));
    const QString folder = webAssetsFolder_.value_or(QString());
    // cleanPath resolves ".." before the prefix test: with the folder "/tmp/web_assets", "/../x"
    // becomes "/tmp/x" and gets 404. The slash added to the prefix also keeps out a sibling such
    // as "/tmp/web_assets2".
    const QString resolved = QDir::cleanPath(folder + u'/' + relative);
    const QFileInfo info(resolved);
    if (folder.isEmpty() || !resolved.startsWith(QDir::cleanPath(folder) + u'/') || !info.isFile()) {
        Json body = Json::object();
        body["error"] = "File not found";
        body["path"] = relative.toStdString();
        return HttpResponse::json(404, body);
    }
    const QByteArray type = env_.contentType(relative).toUtf8();
    if (const auto range = request.head.header("range"))
        return handleRangeRequest(*range, resolved, info.size(), type);
    QFile file(resolved);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + resolved.toStdString());
    // The file is read whole into memory, unlike a download or a range, which the connection
    // streams from disk.
    HttpResponse response;
    response.body = file.readAll();
    response.setHeader("Content-Type", type);
    return response;
}

HttpResponse HttpServerManager::handleFileDownloadRequest(const HttpRequest& request)
{
    try {
        QStringList segments;
        // Splitting comes before decoding, so "%2F" stays inside its segment and cannot shift the
        // device or transfer id. "/files/d1/t1/a/b.txt" gives device "d1", transfer "t1" and the
        // file name "a/b.txt".
        for (const QByteArray& raw : request.head.path.split('/'))
            if (!raw.isEmpty())
                segments.append(QUrl::fromPercentEncoding(raw));
        if (segments.size() < 4)
            return HttpResponse::text(400, QStringLiteral("Invalid file path"));
        const QString deviceId = segments[1];
        const QString transferId = segments[2];
        const QString fileName = segments.mid(3).join(u'/');
        const QString client = request.remoteAddress.isNull()
            ? QString()
            : WebSocketConnectionManager::remoteAddressOf(request.remoteAddress, clock_);
        logger_.info(QStringLiteral("Download request: device=%1, transfer=%2, file=%3, client=%4")
                         .arg(deviceId, transferId, fileName, client));

        const QUrlQuery query(QString::fromUtf8(request.head.query));
        if (!query.hasQueryItem(QStringLiteral("token"))) {
            logger_.warning(QStringLiteral("Download refused: no token (client=%1)").arg(client));
            return HttpResponse::text(403, QStringLiteral("Forbidden: Download token required"));
        }
        const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        // Runs before any look at the disk, so a client without a valid token does not learn which
        // files exist.
        const TokenValidationResult result = downloadTokens_.validateToken(token, client, transferId, deviceId);
        if (result != TokenValidationResult::valid) {
            logger_.warning(QStringLiteral("Download refused: %1 (client=%2)").arg(toString(result), client));
            Json body = Json::object();
            body["error"] = result == TokenValidationResult::notFound ? "TOKEN_NOT_FOUND" : "IP_MISMATCH";
            body["message"] = result == TokenValidationResult::notFound ? "Invalid or expired download token"
                                                                        : "Download token IP address mismatch";
            return HttpResponse::json(403, body);
        }
        // Only leaves a trace in the log. A device without a live connection or with another
        // recorded address still gets its file once the token has passed.
        if (connectionRegistry_) {
            const auto* live = connectionRegistry_->getDeviceConnections(deviceId);
            const auto record = deviceManager_.getDeviceInfo(deviceId);
            if (!live || live->isEmpty() || !record || record->ip() != client)
                logger_.warning(
                    QStringLiteral("Connection state of %1 is unusual, but the token is valid").arg(deviceId));
        }
        // The id is checked before it becomes part of a folder path below.
        if (!env_.isValidTransferId(transferId)) {
            logger_.warning(QStringLiteral("🔒 SECURITY(R9): 下载请求的 transferId 形状非法 — 拒绝"));
            return HttpResponse::text(400, QStringLiteral("Invalid file path"));
        }
        const QString folder = env_.sendFileDir(transferId);
        const QString fullPath = folder + u'/' + fileName;
        // The decoded name may hold slashes or "..", so the joined path is tested against the
        // transfer's own folder.
        if (!env_.isWithin(fullPath, folder)) {
            logger_.warning(QStringLiteral("🔒 SECURITY(R9): 下载路径逃出发送目录 — 拒绝 (transferId=") + transferId
                + QStringLiteral(")"));
            return HttpResponse::text(403, QStringLiteral("Forbidden"));
        }
        const QFileInfo info(fullPath);
        if (!info.isFile()) {
            const QDir dir(folder);
            if (!dir.exists())
                logger_.warning(QStringLiteral("Send folder does not exist: ") + folder);
            else
                logger_.info(QStringLiteral("Send folder holds: ")
                    + dir.entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(", "));
            logger_.warning(QStringLiteral("File not found: ") + fullPath);
            return HttpResponse::text(404, QStringLiteral("File not found or deleted"));
        }
        const QByteArray type = env_.contentType(fileName).toUtf8();
        // Images and videos are marked for display in the browser, everything else for saving.
        const QByteArray disposition = (env_.isImage(fileName) || env_.isVideo(fileName)) ? "inline" : "attachment";
        // Quotes, line breaks and non-ASCII characters are percent-encoded, so the name cannot end
        // the quoted string or the header early. Slashes are encoded too: "a/b.txt" becomes
        // "a%2Fb.txt".
        const QByteArray encodedName = QUrl::toPercentEncoding(fileName, "!'()*-._~");
        HttpResponse response;
        if (const auto range = request.head.header("range")) {
            response = handleRangeRequest(*range, fullPath, info.size(), type);
        } else {
            // Only the span is recorded here; the connection reads the file while sending, so its
            // size does not weigh on memory.
            response.file = HttpResponse::FileSpan { fullPath, 0, info.size() };
            response.onFinished = [this, fileName](bool completed) {
                if (completed)
                    logger_.info(QStringLiteral("File download completed: ") + fileName);
            };
        }
        // Set after the branches because a range answer replaces the whole response object,
        // headers included.
        response.setHeader("Content-Type", type);
        response.setHeader("Content-Disposition", disposition + "; filename=\"" + encodedName + "\"");
        return response;
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("File download request failed: ") + errorText(error));
        // The client gets a generic text; the cause stays in the log.
        return HttpResponse::text(500, QStringLiteral("Server error"));
    }
}

HttpResponse HttpServerManager::handleRangeRequest(
    const QByteArray& rangeHeader, const QString& path, qint64 size, const QByteArray& contentType)
{
    const auto range = ByteRange::parse(rangeHeader, size);
    HttpResponse response;
    if (!range) {
        response.status = 416;
        response.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
        return response;
    }
    response.status = 206;
    response.setHeader("Content-Type", contentType);
    // The end is inclusive, as HTTP has it: the first 100 bytes of 1000 read "bytes 0-99/1000".
    response.setHeader("Content-Range",
        "bytes " + QByteArray::number(range->start) + '-' + QByteArray::number(range->end) + '/'
            + QByteArray::number(size));
    response.setHeader("Accept-Ranges", "bytes");
    response.file = HttpResponse::FileSpan { path, range->start, range->length() };
    // Copied for the callback, which runs after this method has returned and its local range is
    // gone.
    const ByteRange span = *range;
    response.onFinished = [this, span, size](bool completed) {
        if (completed)
            logger_.info(QStringLiteral("Partial content download completed: byte range %1-%2/%3")
                             .arg(span.start)
                             .arg(span.end)
                             .arg(size));
    };
    return response;
}

} // namespace tavlimo
