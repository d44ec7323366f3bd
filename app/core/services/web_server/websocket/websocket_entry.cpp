/*
 * Takes a WebSocket peer from its HTTP upgrade request to a registered connection whose frames
 * reach the pipeline, and closes connections that admission turned down. checkUpgrade has to run
 * first, and adoptUpgrade is meant only for requests it returned no response for. adoptUpgrade
 * starts a detached coroutine that begins the keepalive, reads the peer's self-description from
 * the URL, registers the channel, connects its signals and finally awaits the verification hook.
 * The registry holds ids, addresses and limits, while this code holds the ping timers and the
 * guard over buffered incoming data. Closing, socket errors and rejection all end in the
 * registry's handleDisconnection.
 */
#include "app/core/services/web_server/websocket/websocket_entry.h"

#include "app/core/services/web_server/peer_text.h"
#include "app/core/services/web_server/server_error_handler.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "app/core/services/web_server/websocket/websocket_origin_gate.h"
#include "app/core/utils/async.h"
#include "app/core/utils/iso_time.h"

#include <QRandomGenerator>
#include <QUrlQuery>

#include <exception>
#include <stdexcept>

namespace tavlimo {

namespace {

// Keeps an absent header apart from an empty one: absent gives nullopt, so the origin gate can
// tell a request without Origin from one whose Origin is blank.
std::optional<QString> headerText(const HttpRequestHead& head, const QByteArray& name)
{
    const auto value = head.header(name);
    return value ? std::optional<QString>(QString::fromUtf8(*value)) : std::nullopt;
}

// What a peer says of itself in its upgrade URL is logged and shown in the code dialog: its
// display fields are cut to display-name bounds, and an id that is no device id is not taken.
void boundPeerFields(Json& info, const Logger& logger)
{
    if (const auto id = info.find("id");
        id != info.end() && id->is_string() && !peer_text::isDeviceId(json::toQString(id->get<std::string>()))) {
        // An empty id that fails the shape test is dropped without a warning; only a non-empty one
        // is worth logging.
        if (!id->get<std::string>().empty())
            logger.warning(QStringLiteral("🔒 SECURITY: deviceInfo 的 id 不是设备 ID 的形状 —— 不采信"));
        info.erase("id");
    }
    // Only string values are bounded here. When displayField yields nothing usable the key is
    // erased, so later readers see the field as missing rather than blank.
    for (const char* key : { "name", "deviceType", "platform" }) {
        const auto field = info.find(key);
        if (field == info.end() || !field->is_string())
            continue;
        if (const auto bounded = peer_text::displayField(json::toQString(field->get<std::string>())))
            *field = json::toStd(*bounded);
        else
            info.erase(key);
    }
}

} // namespace

// incomingBuffers_ is built from registry_.limits(), which works because registry_ is declared
// before it in the class. The callback lets the guard shed a channel when the total over all
// watched channels is exceeded; it goes through closeAndCut because a plain close would wait on a
// peer that may not be reading.
WebSocketEntry::WebSocketEntry(
    WebSocketConnectionManager& registry, ServerErrorHandler& errors, Clock& clock, QObject* parent)
    : QObject(parent)
    , registry_(registry)
    , errors_(errors)
    , clock_(clock)
    , incomingBuffers_(registry.limits().bufferedIncomingTotal, [this](WebSocketConnection* channel) {
        registry_.closeAndCut(channel, WebSocketCloseCode::TryAgainLater, QStringLiteral("server_busy"));
    })
{
}

WebSocketEntry::~WebSocketEntry() = default;

std::optional<HttpResponse> WebSocketEntry::checkUpgrade(const HttpRequest& request)
{
    const auto origin = headerText(request.head, "origin");
    const auto host = headerText(request.head, "host");
    if (!WebSocketOriginGate::isUpgradeAllowed(host, origin)) {
        logger_.warning(
            QStringLiteral("🔒 SECURITY: 拒绝 WebSocket 升级 —— origin=") + origin.value_or(QStringLiteral("(无)")));
        return HttpResponse::text(403, QStringLiteral("Forbidden"));
    }
    // The newest waits longest: those already waiting keep their place.
    const QString address = WebSocketConnectionManager::remoteAddressOf(request.remoteAddress, clock_);
    const ConnectionLimits& limits = registry_.limits();
    const int pending = registry_.pendingAdmissionCount();
    const int pendingHere = registry_.pendingAdmissionCount(address);
    // The counts cover connections already waiting, not this one, hence the >= test. With a total
    // limit of 10, a request that finds 9 waiting passes and becomes the tenth, and the next one
    // finds 10 and gets 503. The address must come from remoteAddressOf so that it matches the
    // form the registry counts by.
    if (pending >= limits.pendingAdmissionTotal || pendingHere >= limits.pendingAdmissionPerAddress) {
        logger_.warning(QStringLiteral("Too many connections wait for admission (%1 in all, %2 from %3): refusing an "
                                       "upgrade with 503")
                            .arg(pending)
                            .arg(pendingHere)
                            .arg(address));
        HttpResponse busy = HttpResponse::text(503, QStringLiteral("Service Unavailable"));
        busy.setHeader("Retry-After", "1");
        return busy;
    }
    return std::nullopt;
}

void WebSocketEntry::adoptUpgrade(QTcpSocket* socket, const HttpRequest& request)
{
    const QByteArray host = request.head.header("host").value_or(QByteArray("localhost"));
    const QUrl requestUrl(QStringLiteral("ws://") + QString::fromLatin1(host) + QString::fromLatin1(request.head.target));
    // Until admission, a connection gets the tight bound; the registry widens it later.
    WebSocketConnection* channel = WebSocketConnection::accept(socket,
        request.head.header("sec-websocket-key").value_or(QByteArray()), requestUrl,
        registry_.limits().unadmittedIncomingMessage, clock_, this);
    // A QCoro task runs at once up to its first suspension, so the channel is registered and its
    // signal handlers are connected before this call returns to the event loop.
    startDetached(handleWebSocketUpgrade(channel), logger_, QStringLiteral("Error handling WebSocket upgrade: "));
}

// The text is tried as it stands before any further decoding, so a percent sequence that belongs
// to a value survives: {"name":"50%25"} parses at once and keeps "50%25". Text such as
// %7B%22id%22%3A%22x%22%7D fails the first parse and succeeds on the second. A JSON array like [1]
// gives nullopt, not an exception.
std::optional<Json> WebSocketEntry::decodeDeviceInfoParam(const QString& text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        parsed = json::parse(QUrl::fromPercentEncoding(text.toUtf8()));
    if (!parsed)
        throw std::invalid_argument("FormatException: deviceInfo is not JSON");
    if (!parsed->is_object())
        return std::nullopt;
    return parsed;
}

// A missing parameter, a non-object and malformed JSON all come out as nullopt, the last with a
// warning, so a bad self-description does not by itself stop the upgrade.
std::optional<Json> WebSocketEntry::deviceInfoFromUrl(const QUrl& url, const Logger& logger)
{
    try {
        const QUrlQuery query(url);
        if (!query.hasQueryItem(QStringLiteral("deviceInfo")))
            return std::nullopt;
        // A "+" in a query stands for a space, as form encoding writes it.
        QString raw = query.queryItemValue(QStringLiteral("deviceInfo"), QUrl::FullyEncoded);
        // The value was fetched fully encoded so that a real plus, sent as %2B, is still distinct
        // here: "a+b%2Bc" becomes "a%20b%2Bc" and then decodes to "a b+c". Replacing after
        // decoding would turn both into spaces.
        raw.replace(u'+', QLatin1String("%20"));
        auto info = decodeDeviceInfoParam(QUrl::fromPercentEncoding(raw.toUtf8()));
        if (info)
            boundPeerFields(*info, logger);
        // Only the JSON boolean true counts; the string "true" or the number 1 leaves the
        // description whole. boundPeerFields has already run, so an id copied below has passed the
        // shape test.
        if (info && info->contains("attest") && (*info)["attest"].is_boolean() && (*info)["attest"].get<bool>()) {
            // An attesting peer proves who it is later; its self-description is not kept.
            Json reduced = Json::object();
            if (info->contains("id") && (*info)["id"].is_string() && !(*info)["id"].get<std::string>().empty())
                reduced["id"] = (*info)["id"];
            reduced["attest"] = true;
            return reduced;
        }
        return info;
    } catch (const std::exception& error) {
        logger.warning(QStringLiteral("Failed to parse device info from URL: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

// One timer both sends pings and checks the previous one. A peer that answers the ping sent at 15
// s has cleared awaited by the tick at 30 s and gets a new ping; one that stayed silent is closed
// at that tick. The awaited payload is shared because the pong handler and the timer both outlive
// this call.
void WebSocketEntry::startPinging(WebSocketConnection* channel)
{
    // Only a pong that carries the payload of our own last ping counts: unsolicited pongs from
    // a peer that never reads what we send must not keep it alive.
    auto awaited = std::make_shared<std::optional<QByteArray>>();
    connect(channel, &WebSocketConnection::pong, this, [awaited](quint64, const QByteArray& payload) {
        if (*awaited && payload == **awaited)
            awaited->reset();
    });
    // The tick may come after the channel object is destroyed; QPointer then reads as null, where
    // a raw pointer would dangle.
    QPointer<WebSocketConnection> target(channel);
    pingers_[channel] = clock_.schedule(
        kPingInterval,
        [target, awaited] {
            if (!target)
                return;
            if (*awaited) {
                target->close(WebSocketCloseCode::GoingAway, QStringLiteral("ping timeout"));
                return;
            }
            QByteArray payload(8, Qt::Uninitialized);
            // Two 32-bit values fill exactly the 8 uninitialised bytes, so payload size and count
            // must change together. Random content keeps a peer from answering a ping it never
            // read.
            QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(payload.data()), 2);
            *awaited = payload;
            target->ping(payload);
        },
        true);
}

// The order matters: the id exists only after handleNewConnection, and the signal handlers must be
// in place before the co_await, because frames, errors and closing can all arrive while
// verification is suspended.
QCoro::Task<> WebSocketEntry::handleWebSocketUpgrade(WebSocketConnection* channel)
{
    try {
        startPinging(channel);
        const std::optional<Json> deviceInfo = deviceInfoFromUrl(channel->requestUrl(), logger_);

        registry_.handleNewConnection(channel);
        incomingBuffers_.watch(channel);
        const auto connectionId = registry_.getConnectionId(channel);
        if (!connectionId) {
            logger_.severe(QStringLiteral("Failed to get connection ID after handling new connection"));
            co_return;
        }
        // Held by value so that the close handler can still log the id after the registry has
        // dropped the channel, for example following an error.
        const QString id = *connectionId;
        // The frame shares the connection's buffer while the pipeline takes it (no copy).
        connect(channel, &WebSocketConnection::textMessageReceived, this, [this, channel](const QByteArray& text) {
            // The hook is looked up for each frame, so it may be set or replaced after the
            // connection was made; while it is empty, frames are dropped.
            if (hooks.handleWebSocketMessage)
                hooks.handleWebSocketMessage(channel, WebSocketFrame { false, text });
        });
        connect(channel, &WebSocketConnection::binaryMessageReceived, this, [this, channel](const QByteArray& data) {
            if (hooks.handleWebSocketMessage)
                hooks.handleWebSocketMessage(channel, WebSocketFrame { true, data });
        });
        connect(channel, &WebSocketConnection::errorOccurred, this,
            [this, channel](QAbstractSocket::SocketError) {
                logger_.warning(QStringLiteral("WebSocket error: ") + channel->errorString());
                // A close signal can still follow an error, so handleDisconnection must accept a
                // channel it has already cleaned up. The timer and the object are left for the
                // disconnected handler.
                registry_.handleDisconnection(channel);
            });
        connect(channel, &WebSocketConnection::disconnected, this, [this, channel, id] {
            logger_.info(QStringLiteral("WebSocket closed: %1 (code %2, reason %3)")
                             .arg(id)
                             .arg(int(channel->closeCode()))
                             .arg(channel->closeReason()));
            registry_.handleDisconnection(channel);
            pingers_.erase(channel);
            // The channel is still emitting this signal, so it must be deleted later from the
            // event loop and not here.
            channel->deleteLater();
        });
        // Nothing after this await may touch channel, which can be closed and deleted while the
        // coroutine is suspended.
        if (hooks.requestVerification)
            co_await hooks.requestVerification(channel, id, deviceInfo);
    } catch (const std::exception& error) {
        logger_.severe(QStringLiteral("Error handling WebSocket upgrade: ") + QString::fromUtf8(error.what()));
        errors_.handleError(QStringLiteral("WebSocket upgrade failed: ") + QString::fromUtf8(error.what()));
    }
}

void WebSocketEntry::handleRejectedConnections(const QStringList& connectionIds)
{
    try {
        logger_.info(QStringLiteral("Rejecting connections: ") + connectionIds.join(", "));
        QList<WebSocketConnection*> found;
        for (WebSocketConnection* channel : registry_.allConnections()) {
            const auto id = registry_.getConnectionId(channel);
            if (id && connectionIds.contains(*id))
                found.append(channel);
        }
        // Ids that no longer match a connection are passed over: for a, b and c where b has
        // already closed, this logs 2 of 3.
        logger_.info(
            QStringLiteral("Found %1 of %2 connections to reject").arg(found.size()).arg(connectionIds.size()));
        for (WebSocketConnection* channel : found) {
            const QString id = registry_.getConnectionId(channel).value_or(QString());
            // A code request still held means the code was refused; none held, or no hook set, is
            // reported as a timeout. This has to be asked before handleDisconnection, whose
            // cleanup may end that request.
            const QString reason = hooks.hasPendingCodeRequest && hooks.hasPendingCodeRequest(id)
                ? QStringLiteral("verification_rejected")
                : QStringLiteral("verification_timeout");
            Json message = Json::object();
            message["type"] = "disconnect";
            message["reason"] = reason.toStdString();
            message["senderId"]
                = (hooks.serverDeviceId ? hooks.serverDeviceId() : QStringLiteral("unknown_server_device"))
                      .toStdString();
            message["timestamp"] = iso_time::formatUtc(clock_.now()).toStdString();
            message["protocolVersion"] = "1.0";
            // After a successful write the close waits 100 ms so the peer can receive the reason
            // first. When nothing was written there is nothing to wait for, and the channel is
            // closed at once.
            if (registry_.send(channel, json::dumpUtf8(message))) {
                registry_.closeLater(channel, std::chrono::milliseconds(100), WebSocketCloseCode::Normal, reason);
            } else {
                logger_.warning(QStringLiteral("Error sending rejection message: socket not open"));
                channel->close(WebSocketCloseCode::Normal, reason);
            }
            // Comes last because the id lookup above needs the channel to be registered still.
            registry_.handleDisconnection(channel);
        }
        logger_.info(QStringLiteral("Rejected %1 connections").arg(found.size()));
    } catch (const std::exception& error) {
        logger_.warning(QStringLiteral("Error handling rejected connections: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace tavlimo
