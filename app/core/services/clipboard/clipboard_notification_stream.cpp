/*
 * Holds a WebSocket to the relay and turns its frames into notice() signals. The stage drives it:
 * a token is fetched, the socket opens, the relay's challenge gets a signed answer, and after the
 * ready frame the change frames are passed on. Failures meet in fail(), which drops the socket and
 * plans a reconnect, or ends the stream if the transport is closed. Callbacks check the stage
 * before acting, since they can arrive after the stream has moved on.
 */
#include "app/core/services/clipboard/clipboard_notification_stream.h"

#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_identity.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_request_proofs.h"
#include "app/core/services/clipboard/clipboard_transport.h"
#include "app/core/services/clipboard/strict_json.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"

#include <QNetworkRequest>
#include <QWebSocket>

#include <algorithm>
#include <exception>

namespace tavlimo::clipboard {

namespace {

const QString kStreamTarget = QStringLiteral("/v2/clipboard/stream");

// Frames longer than this many UTF-8 bytes cannot be within the limit of code units, so the
// socket refuses them before they are held whole.
constexpr qint64 kMaxFrameBytes = ClipboardNotificationStream::kMaxFrameLength * 3;

const Logger& logger()
{
    static const Logger instance(QStringLiteral("ClipboardNotificationStream"));
    return instance;
}

bool isChange(const Json& type)
{
    return protocol::equalsText(type, "inbox_changed") || protocol::equalsText(type, "devices_changed")
        || protocol::equalsText(type, "keys_changed");
}

} // namespace

ClipboardNotificationStream::ClipboardNotificationStream(HttpClipboardTransport& transport)
    : transport_(transport)
{
}

ClipboardNotificationStream::~ClipboardNotificationStream()
{
    // Does the same clearing as cancel() but emits no ended(), so receivers are not called from a
    // stream being destroyed.
    timer_.reset();
    stage_ = Stage::Ended;
    dropSocket();
}

bool ClipboardNotificationStream::transportClosed() const { return transport_.isClosed(); }

void ClipboardNotificationStream::start()
{
    // Only a new stream or one waiting to reconnect opens a socket: a second start while one
    // is open would open a second socket into the same stream.
    if (stage_ != Stage::Idle && stage_ != Stage::Waiting)
        return;
    if (transportClosed()) {
        cancel();
        return;
    }
    // Set before the task starts: connectWithToken() goes on only in this stage, and another
    // start() now returns at once.
    stage_ = Stage::Token;
    // Not awaited: it guards itself against the stream ending while the token is on its way.
    startDetached(connectWithToken(), logger(), QStringLiteral("Clipboard stream connect failed: "));
}

QCoro::Task<> ClipboardNotificationStream::connectWithToken()
{
    const QPointer<ClipboardNotificationStream> self(this);
    QString token;
    bool failed = false;
    try {
        token = co_await transport_.token();
    } catch (const std::exception&) {
        failed = true;
    }
    // The stream may have been deleted during the wait, so the pointer is tested before any member
    // is touched. A changed stage means it was cancelled meanwhile, and the token is dropped.
    if (!self || stage_ != Stage::Token)
        co_return;
    if (failed) {
        fail();
        co_return;
    }
    open(token);
}

void ClipboardNotificationStream::open(const QString& token)
{
    QUrl url(transport_.apiBase());
    url.setScheme(url.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    // Replaces any path the API base has. The headers below are built for this same target.
    url.setPath(kStreamTarget);
    QNetworkRequest request(url);
    try {
        for (const auto& [name, value] : transport_.headers(token, QStringLiteral("GET"), kStreamTarget, {}, false))
            request.setRawHeader(name, value);
    } catch (const std::exception&) {
        fail();
        return;
    }
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket_->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    socket_->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    connect(socket_, &QWebSocket::connected, this, &ClipboardNotificationStream::onConnected);
    connect(socket_, &QWebSocket::textMessageReceived, this, &ClipboardNotificationStream::onTextFrame);
    // The exchange uses text frames alone, so a binary one counts as a failure.
    connect(socket_, &QWebSocket::binaryMessageReceived, this, [this] { fail(); });
    connect(socket_, &QWebSocket::disconnected, this, &ClipboardNotificationStream::onDisconnected);
    // Stage and timeout are set before open(), so a connection that fails early is already
    // recognized as this attempt.
    stage_ = Stage::Connecting;
    expectWithin(kOpenTimeout);
    socket_->open(request);
}

void ClipboardNotificationStream::onConnected()
{
    if (stage_ != Stage::Connecting)
        return;
    // An open socket is not yet a usable stream: the relay has to send its challenge first, under
    // a new time limit.
    stage_ = Stage::Challenge;
    expectWithin(kFrameTimeout);
}

void ClipboardNotificationStream::onTextFrame(const QString& frame)
{
    if (stage_ != Stage::Challenge && stage_ != Stage::Ready && stage_ != Stage::Reading)
        return;
    Json message;
    try {
        protocol::check(frame.size() <= kMaxFrameLength, "stream frame");
        message = StrictJson(frame).parse();
        protocol::object(message);
        if (stage_ == Stage::Challenge) {
            answer(message);
            return;
        }
        protocol::fields(message, "type");
        if (stage_ == Stage::Ready) {
            protocol::check(protocol::equalsText(message.at("type"), "ready"), "stream authentication");
            // From here on the stream may stay silent for any length of time, as changes come when
            // they come.
            timer_.reset();
            stage_ = Stage::Reading;
            // Reset here and not on connecting, so a relay that accepts sockets but never gets to
            // ready still meets growing delays.
            reconnects_ = 0;
            emit notice(QStringLiteral("ready"));
            return;
        }
        protocol::check(isChange(message.at("type")), "stream frame");
    } catch (const std::exception&) {
        fail();
        return;
    }
    emit notice(protocol::str(message.at("type")));
}

void ClipboardNotificationStream::answer(const Json& challenge)
{
    protocol::fields(challenge, "type,connection_id,challenge,expires_at");
    const qint64 expiresAt = protocol::decimal(challenge.at("expires_at"));
    const qint64 now = transport_.clock().nowMs() / 1000;
    // The expiry must lie ahead, but not further than the allowed lifetime. At second 1000, an
    // expires_at of 1000 fails and 1001 is the earliest that passes.
    protocol::check(protocol::equalsText(challenge.at("type"), "challenge") && expiresAt > now
                        && expiresAt <= now + kMaxChallengeLifetimeSeconds,
                    "stream challenge");
    const ClipboardIdentity& identity = transport_.identity();
    const Json signedAnswer = ClipboardRequestProofs(transport_.crypto())
                                  .streamAnswer(transport_.accountId(), challenge, identity.deviceId(),
                                                transport_.origin().toString(), identity.signingKeyPair());
    socket_->sendTextMessage(protocol::jcs(signedAnswer));
    // Ready means waiting for the ready frame, not having received it; onTextFrame() moves on to
    // Reading when it arrives.
    stage_ = Stage::Ready;
    expectWithin(kFrameTimeout);
}

void ClipboardNotificationStream::onDisconnected()
{
    if (stage_ == Stage::Reading) {
        // Read before dropSocket(), which clears the socket pointer.
        const auto code = socket_->closeCode();
        if (code == QWebSocketProtocol::CloseCodeNormal || code == QWebSocketProtocol::CloseCodeGoingAway) {
            // The relay ended a healthy stream: come back without alarming anyone.
            dropSocket();
            reconnectLater();
            return;
        }
    }
    if (stage_ == Stage::Connecting || stage_ == Stage::Challenge || stage_ == Stage::Ready || stage_ == Stage::Reading)
        fail();
}

// Takes every failure, from a refused token to a timeout. One broken connection can report itself
// several times; once the stream is waiting or ended, further reports do nothing.
void ClipboardNotificationStream::fail()
{
    if (stage_ == Stage::Ended || stage_ == Stage::Waiting)
        return;
    timer_.reset();
    dropSocket();
    if (transportClosed()) {
        cancel();
        return;
    }
    // Set before the signal, because a receiver may call start() or cancel() from it. The check
    // after the signal then leaves their new stage alone.
    stage_ = Stage::Waiting;
    emit notice(QStringLiteral("disconnected"));
    if (stage_ == Stage::Waiting)
        reconnectLater();
}

void ClipboardNotificationStream::reconnectLater()
{
    if (transportClosed()) {
        cancel();
        return;
    }
    stage_ = Stage::Waiting;
    // Doubles from 1 second through 2, 4 and 8 to 16, where the cap of 4 on the shift holds it.
    // The jitter comes on top.
    const auto backoff = std::chrono::seconds(qint64(1) << std::min(reconnects_, 4));
    ++reconnects_;
    startDetached(reconnectAfter(backoff + transport_.jitter()), logger(),
                  QStringLiteral("Clipboard stream reconnect failed: "));
}

QCoro::Task<> ClipboardNotificationStream::reconnectAfter(std::chrono::milliseconds delay)
{
    const QPointer<ClipboardNotificationStream> self(this);
    co_await transport_.delay(delay);
    // A start() or cancel() during the delay has changed the stage, and this reconnect then has
    // nothing to do.
    if (self && stage_ == Stage::Waiting)
        start();
}

void ClipboardNotificationStream::expectWithin(std::chrono::seconds timeout)
{
    // Replaces the previous timer, so one deadline runs at a time, that of the current step.
    timer_ = transport_.clock().schedule(timeout, [this] { fail(); });
}

void ClipboardNotificationStream::dropSocket()
{
    if (!socket_)
        return;
    // The pointer is cleared and the signals are cut before abort(), which could otherwise report
    // a disconnect back into this stream. Deletion is deferred because this may run inside one of
    // the socket's own signals.
    QWebSocket* socket = std::exchange(socket_, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ClipboardNotificationStream::cancel()
{
    if (stage_ == Stage::Ended)
        return;
    timer_.reset();
    dropSocket();
    // Final: start() does not leave this stage. It is set before ended() goes out, so a receiver
    // that calls cancel() again causes no second signal.
    stage_ = Stage::Ended;
    emit ended();
}

} // namespace tavlimo::clipboard
