/*
 * Dials another device of the account over a WebSocket and returns a channel once that device has
 * proved its membership. PeerSocketClient::connect creates a PeerSession, whose run sends the
 * opening frames and waits on ready_; incoming frames lead from key exchange through encrypted
 * attestation to the hand-over, after which the LAN server handles the traffic. ready_ carries the
 * single outcome of the dial, and failures reach the caller through it. Callbacks hold the session
 * weakly, so it lives as long as the connect call and then the channel keep it.
 */
#include "app/core/services/peer/peer_socket_client.h"

#include "app/core/models/encrypted_message.h"
#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/core/services/peer/account_attest_negotiator.h"
#include "app/core/services/peer/peer_liveness_monitor.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/services/web_server/admission/account_peer_adoption.h"
#include "app/core/services/web_server/websocket/connection_limits.h"
#include "app/core/services/web_server/admission/key_binding.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/services/web_server/websocket/websocket_frame.h"
#include "app/core/services/web_server_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/json.h"
#include "app/core/utils/unicode_text.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

#include <utility>
#include <variant>

namespace tavlimo {

namespace {

constexpr qsizetype kDpkLength = 16;
// RFC 6455 leaves 123 bytes of a close frame's payload for the reason.
constexpr qsizetype kCloseReasonLimit = 123;

// The only decrypted messages that onEncrypted lets through before the hand-over.
bool isAttestType(const QString& type)
{
    return type == QLatin1String("account_attest_request") || type == QLatin1String("account_attest_response")
        || type == QLatin1String("account_attest_failed");
}

QString closeReason(const QString& reason)
{
    return unicode_text::utf8Prefix(reason, kCloseReasonLimit);
}

// A member that must be text; another kind of value counts as malformed.
enum class Field { absent, malformed };
// Null counts as absent. The distinction matters to onKeyExchange, where a missing signature and a
// malformed one fail with different reasons.
std::variant<QString, Field> textMember(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return Field::absent;
    if (!it->is_string())
        return Field::malformed;
    return json::toQString(it->get<std::string>());
}

} // namespace

// A prefix of the trimmed key text, not a hash of it.
QString dpkFingerprintOf(const QString& signingKey)
{
    return unicode_text::trimWhiteSpace(signingKey).left(kDpkLength);
}

// An absent or blank announcement never matches, so the caller has to look at it again to tell
// "missing" from "different". Both sides are cut to the same length before they are compared.
bool dpkMatchesAnnouncement(const std::optional<QString>& announced, const QString& presented)
{
    if (!announced || unicode_text::trimWhiteSpace(*announced).isEmpty())
        return false;
    return dpkFingerprintOf(*announced) == dpkFingerprintOf(presented);
}

class PeerSession;

// Holds the session strongly while the session refers back weakly, so there is no cycle: dropping
// the channel can end the session, whose destructor then closes down the link.
class LanPeerChannel final : public PeerChannel {
public:
    explicit LanPeerChannel(std::shared_ptr<PeerSession> session) : session_(std::move(session)) {}

    QCoro::Task<> close(QString reason) override;
    bool isOpen() const override { return open_; }
    const OneShot<bool>& closed() const override { return closed_; }

    // The link ended by itself.
    void markClosed();

private:
    std::shared_ptr<PeerSession> session_;
    // Goes from true to false once and so guards closed_ against a second completion.
    bool open_ = true;
    OneShot<bool> closed_;
};

// One dial, from opening the socket to its close.
class PeerSession : public std::enable_shared_from_this<PeerSession> {
public:
    // The session outlives the client that made it (a link stays up after a stop drops the client).
    PeerSession(const PeerSocketClient::Collaborators& c, QString host, std::optional<QString> announcedDpk,
                const Logger& logger)
        : c_(c), host_(std::move(host)), announcedDpk_(std::move(announcedDpk)), logger_(logger),
          // Until the LAN server adopts it, nothing the peer may say needs more than an
          // unadmitted connection may send us.
          socket_(new WebSocketConnection(ConnectionLimits {}.unadmittedIncomingMessage, c.clock))
    {
    }

    ~PeerSession()
    {
        unsubscribe();
        stopLiveness();
        if (negotiator_)
            negotiator_->dispose();
        // A session dropped without a close still has to leave the LAN server's list, and does so
        // while the socket exists.
        if (handedOver_ && !detached_)
            detach();
        if (socket_) {
            socket_->abort();
            // The last reference may go inside one of the socket's own signal handlers, where
            // deleting it directly would destroy the sender in mid-signal.
            socket_->deleteLater();
        }
    }

    QCoro::Task<> run(QUrl url);
    QCoro::Task<> abort(QString reason);
    std::shared_ptr<PeerChannel> openChannel();
    // The caller's close: the subscription goes first, so the stream-closed handling never runs.
    void closeByCaller(const QString& reason);
    // Ends a dial before its hand-over with `reason`; nothing once it is handed over.
    void cancel(const QString& reason);
    bool isDialling() const { return !ready_.isCompleted(); }

private:
    void subscribe();
    void unsubscribe();
    void onFrame(const WebSocketFrame& frame);
    void onKeyExchange(const Json& frame);
    void onEncrypted(const Json& frame);
    void onAttestDone(const AttestResult& result);
    bool sendEncrypted(const Json& message);
    void fail(const QString& reason);
    void onStreamClosed();
    void startLiveness();
    void stopLiveness();
    void onLivenessLost();
    void detach();
    void rememberPeerKeys();
    QString placeholderPeerName() const;

    PeerSocketClient::Collaborators c_;
    QString host_;
    std::optional<QString> announcedDpk_;
    Logger logger_;
    // Turns null if the socket is destroyed elsewhere, hence the checks before its use.
    QPointer<WebSocketConnection> socket_;
    QList<QMetaObject::Connection> subscription_;

    QString peerId_;
    QString peerFingerprint_;
    QString peerEncryptionKey_;
    QString peerSigningKey_;
    // Set only after the key signature and the announced fingerprint have both been checked.
    bool keyExchanged_ = false;
    // From here on frames go to the LAN server instead of being read by this session.
    bool handedOver_ = false;
    // Keeps the server from being told twice, as the caller's close, the stream's end and the
    // destructor can each detach.
    bool detached_ = false;
    // An error, a disconnect and a lost heartbeat may all report the same end; only the first is
    // handled.
    bool closedHandled_ = false;
    std::shared_ptr<AccountAttestNegotiator> negotiator_;
    // None on success, else the failure reason.
    OneShot<std::optional<QString>> ready_;
    // Empty until openChannel, and expired once the caller lets go of the channel.
    std::weak_ptr<LanPeerChannel> channel_;
    std::unique_ptr<PeerLivenessMonitor> liveness_;
};

QCoro::Task<> LanPeerChannel::close(QString reason)
{
    if (!open_)
        co_return;
    // Cleared before the session closes, so a second close or a markClosed on the way does
    // nothing. closed_ completes last, when the session has already detached.
    open_ = false;
    session_->closeByCaller(reason);
    closed_.complete(true);
}

void LanPeerChannel::markClosed()
{
    if (!open_)
        return;
    open_ = false;
    closed_.complete(true);
}

// Prepares the opening frames, opens the socket and waits for the outcome. Returns normally only
// after the hand-over and throws PeerLinkError otherwise; closing the socket after a failure is
// left to connect.
QCoro::Task<> PeerSession::run(QUrl url)
{
    // Missing keys end the dial before the socket is opened.
    const auto ownKey = c_.keys.getPublicKeyPem();
    const auto ownSigningKey = c_.keys.getSigningPublicKey();
    const auto rawOwnKey = ownKey ? base64::decode(*ownKey) : std::nullopt;
    if (!rawOwnKey || !ownSigningKey)
        throw PeerLinkError("本机加密密钥未就绪");
    // Ties the encryption key to the signing key. The signed message is built from the decoded key
    // bytes, and onKeyExchange checks the peer's signature over the same construction.
    const auto signature = c_.keys.signBytes(keyBindingMessage(*rawOwnKey));
    if (!signature)
        throw PeerLinkError("本机加密密钥未就绪");

    Json description = Json::object();
    description["type"] = "device_info";
    description["id"] = json::toStd(c_.ownId);
    description["name"] = json::toStd(c_.ownName);
    description["deviceType"] = json::toStd(LocalPeerInfo::kDeviceType);
    description["isWebDevice"] = false;
    const QByteArray handshake
        = EncryptedMessage::handshake(*ownKey, c_.ownId, *ownSigningKey, *signature, std::nullopt, c_.clock)
              .toJsonString()
              .toUtf8();

    // The handlers are in place before open, so no early error or frame is missed.
    subscribe();
    // The client sends nothing before it is open: both frames leave on connection.
    std::weak_ptr<PeerSession> weak = weak_from_this();
    subscription_ << QObject::connect(socket_, &WebSocketConnection::connected, socket_, [weak, description, handshake] {
        if (auto self = weak.lock()) {
            self->socket_->sendTextMessage(json::dumpUtf8(description));
            self->socket_->sendTextMessage(handshake);
        }
    });
    socket_->open(url);

    const OneShot<std::optional<QString>> ready = ready_;
    // Two layers: an empty outer value means the time limit passed, an empty inner one means
    // success, and an inner text is the reason for failure.
    const auto outcome = co_await ready.within(c_.clock, PeerSocketClient::kReadyLimit);
    if (!outcome)
        throw PeerLinkError("peer attest timeout");
    if (*outcome)
        throw PeerLinkError(json::toStd(**outcome));
}

void PeerSession::subscribe()
{
    // The handlers lock a weak reference, so a connected socket does not by itself keep the
    // session alive.
    std::weak_ptr<PeerSession> weak = weak_from_this();
    // Each frame shares the socket's read buffer while it is handled (no copy).
    subscription_ << QObject::connect(socket_, &WebSocketConnection::textMessageReceived, socket_,
                                      [weak](const QByteArray& text) {
                                          if (auto self = weak.lock())
                                              self->onFrame(WebSocketFrame{false, text});
                                      });
    subscription_ << QObject::connect(socket_, &WebSocketConnection::binaryMessageReceived, socket_,
                                      [weak](const QByteArray& bytes) {
                                          if (auto self = weak.lock())
                                              self->onFrame(WebSocketFrame{true, bytes});
                                      });
    subscription_ << QObject::connect(socket_, &WebSocketConnection::errorOccurred, socket_,
                                      [weak](QAbstractSocket::SocketError) {
                                          auto self = weak.lock();
                                          if (!self)
                                              return;
                                          // The error text has to be recorded before a following
                                          // disconnect can complete ready_ with its more general
                                          // reason.
                                          if (!self->ready_.isCompleted())
                                              self->ready_.complete(QStringLiteral("ws error: ")
                                                                    + self->socket_->errorString());
                                          self->onStreamClosed();
                                      });
    subscription_ << QObject::connect(socket_, &WebSocketConnection::disconnected, socket_, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (!self->ready_.isCompleted())
            self->ready_.complete(QStringLiteral("ws closed before attest"));
        self->onStreamClosed();
    });
}

void PeerSession::unsubscribe()
{
    for (const auto& connection : std::as_const(subscription_))
        QObject::disconnect(connection);
    subscription_.clear();
}

void PeerSession::onFrame(const WebSocketFrame& frame)
{
    // Handling a frame can complete ready_ and lead the last outside owner to let go; this
    // reference keeps the session valid until the method returns.
    const auto self = shared_from_this();
    // Every frame counts as a sign of life, whatever its type or content.
    if (liveness_)
        liveness_->noteInbound();
    if (handedOver_) {
        c_.server.routePeerMessage(socket_, frame);
        return;
    }
    // Until the hand-over only text frames holding a JSON object are read. Others are dropped
    // without failing the dial, which the time limit still bounds.
    if (frame.binary)
        return;
    const auto parsed = json::parse(frame.data);
    if (!parsed || !parsed->is_object())
        return;
    const QString type = json::stringField(*parsed, "type").value_or(QString());
    if (type == EncryptedMessage::kKeyExchange) {
        onKeyExchange(*parsed);
    } else if (type == EncryptedMessage::kHandshake) {
        logger_.fine(QStringLiteral("忽略服务端裸 handshake，等待 key_exchange"));
    } else if (type == EncryptedMessage::kEncryptedMessage) {
        onEncrypted(*parsed);
    } else if (type == QLatin1String("device_info")) {
        logger_.fine(QStringLiteral("忽略收编前的明文 device_info（展示名只认断言结果）"));
    } else if (type == QLatin1String("verification_required") || type == QLatin1String("trust_challenge")) {
        // The peer is asking for another way of admission, which this dial does not offer, so it
        // ends now instead of running into the time limit.
        fail(QStringLiteral("peer_no_account_path:") + type);
    }
}

// Checks in order that the fields are well formed, that the signing key vouches for the encryption
// key, and that the signing key is the announced one. Only then are the keys kept and the
// attestation started; each failed check ends the dial with its own reason.
void PeerSession::onKeyExchange(const Json& frame)
{
    // Once an exchange is accepted, later ones are ignored, so the keys cannot change under a
    // running negotiation.
    if (keyExchanged_)
        return;
    const auto senderId = textMember(frame, "senderId");
    const auto publicKey = textMember(frame, "publicKey");
    const auto signingKey = textMember(frame, "signingPublicKey");
    const auto signature = textMember(frame, "signature");
    const auto* sender = std::get_if<QString>(&senderId);
    const auto* encryptionKey = std::get_if<QString>(&publicKey);
    const auto* presented = std::get_if<QString>(&signingKey);
    const auto* signatureText = std::get_if<QString>(&signature);
    // A malformed field fails the dial at once rather than leaving it to the time limit.
    const auto rawKey = encryptionKey ? base64::decode(*encryptionKey) : std::nullopt;
    // std::get is reached only when the variant holds no text; otherwise it would throw.
    const bool signatureMalformed = !signatureText && std::get<Field>(signature) == Field::malformed;
    if (!sender || !presented || !rawKey || signatureMalformed) {
        fail(QStringLiteral("bad_key_exchange"));
        return;
    }
    // An absent signature lands here and is treated like a wrong one.
    if (!signatureText || !c_.keys.verifyBytesWithKey(*presented, keyBindingMessage(*rawKey), *signatureText)) {
        fail(QStringLiteral("key_binding_invalid"));
        return;
    }
    if (!dpkMatchesAnnouncement(announcedDpk_, *presented)) {
        const QString announced = unicode_text::trimWhiteSpace(announcedDpk_.value_or(QString()));
        // Tells a fingerprint that differs from one that was never announced; both end the dial.
        if (!announced.isEmpty()) {
            logger_.warning(QStringLiteral("通告 dpk 与握手出示的签名公钥不一致，判定冒名并断连: announced=") + announced
                            + QStringLiteral(" presented=") + dpkFingerprintOf(*presented) + QStringLiteral(" peer=")
                            + *sender);
            fail(QStringLiteral("dpk_mismatch"));
        } else {
            logger_.warning(QStringLiteral("经通告发现的对端却没有 dpk，判定异常并断连: peer=") + *sender);
            fail(QStringLiteral("dpk_missing"));
        }
        return;
    }

    // The keys stay with this session until the peer has proved the account's membership: the
    // announcement and the key exchange are what anyone on the network can send.
    peerId_ = *sender;
    peerFingerprint_ = dpkFingerprintOf(*presented);
    peerEncryptionKey_ = *encryptionKey;
    peerSigningKey_ = *presented;
    keyExchanged_ = true;

    std::weak_ptr<PeerSession> weak = weak_from_this();
    // The session owns the negotiator, so a strong reference in the send callback would keep both
    // alive for good.
    negotiator_ = AccountAttestNegotiator::create(AccountAttestNegotiator::Setup{
        c_.session,
        true,
        c_.keys.getSigningPublicKey().value_or(QString()),
        peerSigningKey_,
        DeviceIdentityClaim::local(c_.ownId, c_.ownName),
        peerId_,
        [weak](const Json& message) {
            auto self = weak.lock();
            if (self && !self->sendEncrypted(message))
                self->fail(QStringLiteral("encrypt_failed"));
        },
        c_.clock,
    });
    OneShot<AttestResult> negotiated = negotiator_->result();
    // Registered before start, so a result that arrives while start runs finds its handler.
    negotiated.onCompleted([weak](const AttestResult& result) {
        if (auto self = weak.lock())
            self->onAttestDone(result);
    });
    negotiator_->start();
}

void PeerSession::onEncrypted(const Json& frame)
{
    if (peerId_.isEmpty() || peerEncryptionKey_.isEmpty() || !keyExchanged_)
        return;
    const auto ciphertext = json::stringField(frame, "ciphertext");
    // "nonce" is consulted only when the frame has no "iv" member at all; an "iv" of the wrong
    // kind is not replaced by it.
    auto nonce = json::stringField(frame, "iv");
    if (!frame.contains("iv"))
        nonce = json::stringField(frame, "nonce");
    if (!ciphertext || !nonce)
        return;
    // A frame that cannot be decrypted or parsed is dropped without ending the dial.
    const auto plain = c_.keys.decryptMessageWithPeerKey(peerEncryptionKey_, *ciphertext, *nonce);
    if (!plain)
        return;
    auto inner = json::parse(*plain);
    if (!inner || !inner->is_object())
        return;
    if (!isAttestType(json::stringField(*inner, "type").value_or(QString())))
        return;
    // Runs on its own because a frame handler cannot wait for it; exceptions end up in the log.
    // negotiator_ is set here, since keyExchanged_ is only true once onKeyExchange has gone on to
    // create it.
    startDetached(negotiator_->handleIncoming(std::move(*inner)), logger_, QStringLiteral("断言消息处理异常: "));
}

// False means there are no keys yet or encryption failed. A socket that is gone still gives true,
// with nothing sent, so the result says nothing about delivery.
bool PeerSession::sendEncrypted(const Json& message)
{
    if (peerId_.isEmpty() || peerEncryptionKey_.isEmpty())
        return false;
    const auto sealed = c_.keys.encryptMessageWithPeerKey(peerEncryptionKey_, json::dump(message));
    if (!sealed)
        return false;
    EncryptedMessage::Fields fields;
    fields.ciphertext = sealed->ciphertext;
    fields.iv = sealed->nonce;
    if (socket_)
        socket_->sendTextMessage(
            EncryptedMessage(EncryptedMessage::kEncryptedMessage, c_.ownId, fields, c_.clock).toJsonString().toUtf8());
    return true;
}

void PeerSession::onAttestDone(const AttestResult& result)
{
    if (!result.isOk()) {
        fail(QStringLiteral("attest_") + result.reason());
        return;
    }
    // A dial that was cancelled or has failed meanwhile must not be attached to the server.
    if (ready_.isCompleted() || !socket_)
        return;
    logger_.info(QStringLiteral("同账号断言成功: peer=") + peerId_);
    rememberPeerKeys();
    const QString dn = result.claim()->dn().trimmed();
    const QString dt = result.claim()->dt().trimmed();
    const QString name = dn.isEmpty() ? placeholderPeerName() : dn;
    const QString type = dt.isEmpty() ? QStringLiteral("Unknown") : dt;
    // The flag tells the server whether the name comes from the peer's attested claim or is the
    // placeholder.
    c_.server.attachAccountPeer(socket_, peerId_, type, !dn.isEmpty(), host_, name, peerEncryptionKey_,
                                peerSigningKey_);
    // Set before liveness starts, because the heartbeat callback sends nothing without it, and
    // before ready_ completes, because that can resume connect at once.
    handedOver_ = true;
    startLiveness();
    ready_.complete(std::nullopt);
}

// The encryption key goes into the shared store unconditionally, the signing key only if the rule
// for an already paired device allows it. Otherwise the signing key stays with this session and
// with the connection handed to the server.
void PeerSession::rememberPeerKeys()
{
    c_.keys.storePeerPublicKey(peerId_, peerEncryptionKey_);
    const auto trusted = c_.trust.getTrustedDevice(peerId_);
    if (key_binding::mayStoreSigningKeyGloballyForDevice(
            trusted ? std::optional<QString>(trusted->publicKey()) : std::nullopt,
            trusted ? trusted->signingPublicKey() : std::nullopt, peerSigningKey_)) {
        c_.keys.storePeerSigningKey(peerId_, peerSigningKey_);
    } else {
        logger_.info(QStringLiteral("出站会话：") + peerId_
                     + QStringLiteral(" 的签名钥只记在本会话名下，不写全局表（已配对身份的全局表只放钉死值）"));
    }
}

// Prefers the short form of the id, then that of the key fingerprint, and falls back to the whole
// id.
QString PeerSession::placeholderPeerName() const
{
    const QString fromId = DeviceFingerprint::shortId(peerId_);
    if (!fromId.isEmpty())
        return fromId;
    if (!peerFingerprint_.isEmpty()) {
        const QString fromKey = DeviceFingerprint::shortId(peerFingerprint_);
        if (!fromKey.isEmpty())
            return fromKey;
    }
    return peerId_;
}

// Only records the outcome. The socket is closed by connect, which sees run throw and calls abort;
// once ready_ is completed, a further failure is merely logged.
void PeerSession::fail(const QString& reason)
{
    logger_.warning(QStringLiteral("对端连接失败: ") + reason);
    if (!ready_.isCompleted())
        ready_.complete(reason);
}

QCoro::Task<> PeerSession::abort(QString reason)
{
    const auto self = shared_from_this();
    stopLiveness();
    if (negotiator_)
        negotiator_->dispose();
    // With the handlers gone, the close below does not come back through onStreamClosed.
    unsubscribe();
    if (socket_)
        socket_->close(WebSocketCloseCode::Normal, closeReason(reason));
    co_return;
}

std::shared_ptr<PeerChannel> PeerSession::openChannel()
{
    auto channel = std::make_shared<LanPeerChannel>(shared_from_this());
    channel_ = channel;
    return channel;
}

void PeerSession::closeByCaller(const QString& reason)
{
    stopLiveness();
    unsubscribe();
    if (socket_)
        socket_->close(WebSocketCloseCode::Normal, closeReason(reason));
    // The LAN server would otherwise keep listing a connection whose socket is closed.
    if (handedOver_ && !detached_)
        detach();
}

void PeerSession::cancel(const QString& reason)
{
    if (!ready_.isCompleted())
        fail(reason);
}

void PeerSession::onStreamClosed()
{
    // Reached from the error and disconnect signals and from onLivenessLost, in whatever order
    // they come.
    if (closedHandled_)
        return;
    closedHandled_ = true;
    // Completing the channel may make its owner drop it, and with it the last reference to this
    // session.
    const auto self = shared_from_this();
    stopLiveness();
    // The server lets go of the peer before the caller learns of the end, so a new dial made in
    // response does not meet the old entry.
    if (handedOver_ && !detached_)
        detach();
    if (auto channel = channel_.lock())
        channel->markClosed();
}

void PeerSession::detach()
{
    // Set before the call, so a failed or re-entered detach is not repeated. Exceptions stop here
    // because the destructor also takes this path.
    detached_ = true;
    try {
        c_.server.detachAccountPeer(socket_);
    } catch (...) {
    }
}

void PeerSession::startLiveness()
{
    if (liveness_)
        return;
    std::weak_ptr<PeerSession> weak = weak_from_this();
    // The session owns the monitor, so both callbacks hold the session weakly.
    liveness_ = std::make_unique<PeerLivenessMonitor>(
        [weak] {
            auto self = weak.lock();
            if (!self || !self->handedOver_)
                return;
            Json heartbeat = Json::object();
            heartbeat["type"] = "heartbeat";
            heartbeat["senderId"] = json::toStd(self->c_.ownId);
            if (!self->sendEncrypted(heartbeat))
                self->logger_.fine(QStringLiteral("心跳加密失败，跳过本轮"));
        },
        [weak] {
            if (auto self = weak.lock())
                self->onLivenessLost();
        },
        c_.clock);
    liveness_->start();
    try {
        // The session's address is the key under which stopLiveness removes the callback. If
        // registration fails the link still works: a late tick restarts the silence clock by
        // itself.
        c_.foreground.addLifecycleResumedCallback(
            [weak] {
                if (auto self = weak.lock(); self && self->liveness_)
                    self->liveness_->noteResumed();
            },
            this);
    } catch (...) {
        logger_.fine(QStringLiteral("注册回前台回调失败（忽略）: ") + describeException(std::current_exception()));
    }
}

void PeerSession::stopLiveness()
{
    if (!liveness_)
        return;
    // Ends the ticks at once, although the object itself is destroyed later.
    liveness_->stop();
    try {
        c_.foreground.removeLifecycleResumedCallback(this);
    } catch (...) {
    }
    // This may run inside the monitor's own tick: it goes once the tick has returned.
    std::shared_ptr<PeerLivenessMonitor> retired(std::move(liveness_));
    // The queued call does no work; it holds the last reference and releases the monitor from the
    // event loop. Since the move emptied liveness_, a second stopLiveness returns early.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [retired] {}, Qt::QueuedConnection);
}

void PeerSession::onLivenessLost()
{
    logger_.warning(QStringLiteral("对端心跳超时，判定失联并断开: peer=") + peerId_ + QStringLiteral(" host=") + host_);
    if (socket_)
        socket_->close(WebSocketCloseCode::GoingAway, QStringLiteral("peer_heartbeat_timeout"));
    // A peer that has vanished may never answer the close frame, so the end is handled now instead
    // of on the disconnect signal, which closedHandled_ then turns into a no-op.
    onStreamClosed();
}

PeerSocketClient::PeerSocketClient(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Completes with an open channel or throws. An endpoint without a host or a readable port is
// refused before any session exists.
QCoro::Task<std::shared_ptr<PeerChannel>> PeerSocketClient::connect(PeerEndpoint endpoint)
{
    const auto host = endpoint.host();
    const auto port = endpoint.port();
    if (!host || !port)
        throw std::logic_error("endpoint 缺少 host/port");

    Json info = Json::object();
    info["id"] = json::toStd(c_.ownId);
    info["name"] = json::toStd(c_.ownName);
    info["deviceType"] = json::toStd(LocalPeerInfo::kDeviceType);
    info["isWebDevice"] = false;
    // Only the copy in the URL carries this member; the device_info frame that run sends does not.
    info["attest"] = true;
    // An IPv6 address needs brackets, or its colons would run into the port: "fe80::1" becomes
    // "[fe80::1]".
    const QString hostPart = host->contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(*host) : *host;
    // The encoded JSON goes in last: it contains sequences such as "%7B", which a later arg call
    // could take for place markers.
    const QString url = QStringLiteral("ws://%1:%2/ws?deviceInfo=%3")
                            .arg(hostPart)
                            .arg(*port)
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(json::dump(info))));
    logger_.info(QStringLiteral("拨号同账号对端: ") + url);

    auto session = std::make_shared<PeerSession>(c_, *host, endpoint.dpk(), logger_);
    // Finished dials are cleared out here, so the list does not grow with each connect. Its
    // references are weak and keep no session alive.
    std::erase_if(dialling_, [](const std::weak_ptr<PeerSession>& dial) { return dial.expired(); });
    dialling_.push_back(session);
    // C++ does not allow co_await inside a catch block, so the exception is kept, the session is
    // aborted outside the block, and the exception is then thrown on.
    std::exception_ptr failure;
    try {
        co_await session->run(QUrl(url, QUrl::StrictMode));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString reason = describeException(failure);
        co_await session->abort(reason);
        std::rethrow_exception(failure);
    }
    std::shared_ptr<PeerChannel> channel = session->openChannel();
    co_return channel;
}

void PeerSocketClient::abortDials()
{
    // Cancelling may resume a dial at once, and that may start another one: walk a copy.
    const std::vector<std::weak_ptr<PeerSession>> dials = std::exchange(dialling_, {});
    // Sessions already handed over are passed by, so established links stay up; a cancelled dial
    // ends through the failure path of its own connect call.
    for (const auto& dial : dials)
        if (const auto session = dial.lock(); session && session->isDialling())
            session->cancel(QStringLiteral("disposed"));
}

} // namespace tavlimo
