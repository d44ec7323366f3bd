/*
 * Runs the listener's half of an account attestation for each registered socket and ends it in one
 * AttestResult. The caller registers a socket for a token, reports its finished key exchange,
 * feeds in the decrypted messages, awaits the result by token and then clears it. sessions_ holds
 * the state by token and tokensBySocket_ leads from a socket to its token, so both maps must be
 * filled and emptied together. Sessions are shared pointers because a clear can arrive while a
 * coroutine working on one is suspended. The inbound device set is separate bookkeeping that no
 * session touches.
 */
#include "app/core/services/peer/server_attest_coordinator.h"

#include "app/core/models/encrypted_message.h"
#include "app/core/services/account/account_service.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/device_name_resolver.h"
#include "app/core/services/peer/account_attest_negotiator.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/utils/async.h"
#include "app/core/utils/shared_task.h"

#include <QPointer>

#include <algorithm>

namespace tavlimo {

namespace {

const QString kProductName = QStringLiteral("Tavlimo");

} // namespace

struct ServerAttestCoordinator::Session {
    Session(QString claimedId, WebSocketConnection* socket) : claimedDeviceId(std::move(claimedId)), socket(socket) {}

    void complete(AttestResult result) { this->result.complete(std::move(result)); }
    void completeFail(const QString& reason) { complete(AttestResult::fail(reason)); }
    bool isCompleted() const { return result.isCompleted(); }
    // Also runs on sessions that already have a result, since clear() normally follows
    // awaitResult(); completing the one-shot a second time therefore has to be harmless.
    void dispose()
    {
        // Null until the name lookup in startNegotiation() is over, and for good when an earlier
        // check failed the session.
        if (negotiator)
            negotiator->dispose();
        // Releases an awaitResult() still waiting on this session at once, instead of letting it
        // run to its time limit.
        completeFail(QStringLiteral("disposed"));
    }

    QString claimedDeviceId;
    // Turns null when the connection object is destroyed, which sendEncrypted() relies on; the raw
    // pointer in tokensBySocket_ is only a lookup key and is not dereferenced.
    QPointer<WebSocketConnection> socket;
    bool started = false;
    // Empty until the handshake delivered a key; sendEncrypted() fails the session rather than
    // send without one.
    QString peerEncryptionKey;
    std::shared_ptr<AccountAttestNegotiator> negotiator;
    OneShot<AttestResult> result;
};

ServerAttestCoordinator::ServerAttestCoordinator(Collaborators collaborators) : c_(std::move(collaborators)) {}

ServerAttestCoordinator::~ServerAttestCoordinator()
{
    for (auto& [token, session] : sessions_)
        session->dispose();
}

ServerAttestCoordinator& ServerAttestCoordinator::instance()
{
    // The id and the name are passed as functions, so each negotiation asks for them anew and sees
    // a device id that was loaded after this object was built.
    static ServerAttestCoordinator coordinator(Collaborators{
        AccountService::instance().session(),
        CryptoService::instance(),
        [] { return DeviceManagerService::instance().serverDeviceIdOrPlaceholder(); },
        [] { return DeviceNameResolver::instance().getSystemDeviceName(); },
        Clock::system(),
    });
    return coordinator;
}

std::optional<int> ServerAttestCoordinator::registerSocket(const QString& claimedDeviceId, WebSocketConnection* socket)
{
    if (!c_.session.isSignedIn()) {
        logger_.info(QStringLiteral("本机未登录，拒绝账号断言连接: ") + claimedDeviceId);
        return std::nullopt;
    }
    // A repeated registration keeps the first claim: a socket registered as "A" and then as "B"
    // gets the same token, and its session still claims "A".
    if (const auto existing = tokensBySocket_.find(socket); existing != tokensBySocket_.end())
        return existing->second;
    // Counts up from 1 and does not step back on a clear, so a late clear(1) finds nothing instead
    // of ending the session that got token 2.
    const int token = ++tokenCounter_;
    sessions_.emplace(token, std::make_shared<Session>(claimedDeviceId, socket));
    tokensBySocket_[socket] = token;
    return token;
}

bool ServerAttestCoordinator::isAttestSocket(WebSocketConnection* socket) const
{
    return tokensBySocket_.contains(socket);
}

std::shared_ptr<ServerAttestCoordinator::Session> ServerAttestCoordinator::sessionOf(WebSocketConnection* socket) const
{
    const auto token = tokensBySocket_.find(socket);
    if (token == tokensBySocket_.end())
        return nullptr;
    const auto session = sessions_.find(token->second);
    return session == sessions_.end() ? nullptr : session->second;
}

void ServerAttestCoordinator::onChannelReadyForSocket(WebSocketConnection* socket, const QString& handshakeSenderId,
                                                      const std::optional<QString>& peerEncryptionKey,
                                                      const std::optional<QString>& peerSigningKey)
{
    const auto session = sessionOf(socket);
    if (!session || session->started)
        return;
    // Set before the checks, so a failed check is final too: a second report for the same socket
    // is ignored and cannot revive the session.
    session->started = true;

    // The id claimed at registration is the one the negotiator attests, so the handshake must have
    // spoken for the same device.
    if (session->claimedDeviceId != handshakeSenderId) {
        logger_.warning(QStringLiteral("🔒 SECURITY: 断言连接前后自称两个 deviceId（query=") + session->claimedDeviceId
                        + QStringLiteral(" handshake=") + handshakeSenderId + QStringLiteral("），拒绝断言"));
        session->completeFail(QStringLiteral("device_id_query_handshake_mismatch"));
        return;
    }
    if (!peerEncryptionKey || peerEncryptionKey->isEmpty()) {
        logger_.warning(QStringLiteral("无对端加密钥（本连接未出示公钥），拒绝断言: ") + session->claimedDeviceId);
        session->completeFail(QStringLiteral("no_peer_encryption_key"));
        return;
    }
    session->peerEncryptionKey = *peerEncryptionKey;
    const auto ownSigningKey = c_.keys.getSigningPublicKey();
    if (!ownSigningKey) {
        session->completeFail(QStringLiteral("no_local_signing_key"));
        return;
    }
    if (!peerSigningKey || peerSigningKey->isEmpty()) {
        logger_.warning(QStringLiteral("无对端签名钥（未完成 key-binding 握手），拒绝断言: ") + session->claimedDeviceId);
        session->completeFail(QStringLiteral("no_peer_signing_key"));
        return;
    }
    // Returns before the negotiator exists; messages fed in meanwhile are dropped by
    // feedFromSocket().
    startDetached(startNegotiation(session, *peerSigningKey, *ownSigningKey), logger_,
                  QStringLiteral("账号断言启动异常: "));
}

// Takes its arguments by value because it outlives the caller's references once the name lookup
// suspends it.
QCoro::Task<> ServerAttestCoordinator::startNegotiation(std::shared_ptr<Session> session, QString peerSigningKey,
                                                        QString ownSigningKey)
{
    std::optional<DeviceIdentityClaim> claim;
    try {
        DeviceIdentityClaim resolved = co_await resolveLocalIdentity();
        claim.emplace(std::move(resolved));
    } catch (...) {
        logger_.warning(QStringLiteral("解析本机展示身份失败，拒绝断言: ")
                        + describeException(std::current_exception()));
        session->completeFail(QStringLiteral("local_identity_unavailable"));
        co_return;
    }
    // Failed or cleared while the name was looked up: no negotiator may send on it now.
    if (session->isCompleted())
        co_return;

    // The session owns the negotiator and the negotiator holds the send callback, so a shared
    // pointer in there would form a cycle and neither would be freed.
    std::weak_ptr<Session> weak = session;
    session->negotiator = AccountAttestNegotiator::create(AccountAttestNegotiator::Setup{
        c_.session,
        false,
        ownSigningKey,
        peerSigningKey,
        *claim,
        session->claimedDeviceId,
        [this, weak](const Json& message) {
            if (auto alive = weak.lock())
                sendEncrypted(alive, message);
        },
        c_.clock,
    });
    OneShot<AttestResult> negotiated = session->negotiator->result();
    // Subscribed before start(), so an outcome reached during the start is passed on as well.
    negotiated.onCompleted([weak](const AttestResult& result) {
        if (auto alive = weak.lock())
            alive->complete(result);
    });
    session->negotiator->start();
}

QCoro::Task<DeviceIdentityClaim> ServerAttestCoordinator::resolveLocalIdentity()
{
    // A slow or failing name lookup must not hold up the attestation: the product name stands in.
    QString displayName = kProductName;
    // Awaited twice below, first against the limit and then for the value, which is why the plain
    // task is wrapped. A lookup that needs 5 s is given up after kNameLimit, 3 s, and the claim
    // carries "Tavlimo".
    const SharedTask<QString> lookup(c_.systemDeviceName());
    const bool finished = co_await lookup.finishesWithin(c_.clock, kNameLimit);
    if (finished) {
        // Finished can also mean failed: the await then rethrows and displayName keeps the product
        // name.
        try {
            QString name = co_await lookup;
            displayName = std::move(name);
        } catch (...) {
        }
    }
    co_return DeviceIdentityClaim::local(c_.serverDeviceId(), displayName);
}

void ServerAttestCoordinator::sendEncrypted(const std::shared_ptr<Session>& session, const Json& message)
{
    if (session->peerEncryptionKey.isEmpty()) {
        session->completeFail(QStringLiteral("no_peer_encryption_key"));
        return;
    }
    const auto sealed = c_.keys.encryptMessageWithPeerKey(session->peerEncryptionKey, json::dump(message));
    // Unlike a lost socket, a failed encryption ends the session immediately with its own reason.
    if (!sealed) {
        session->completeFail(QStringLiteral("encrypt_failed"));
        return;
    }
    // Closed sockets are not watched: a send to one is dropped and the time limits end the session.
    if (!session->socket)
        return;
    // A send that throws is treated like one to a closed socket: the message is lost and the
    // session stays open.
    try {
        EncryptedMessage::Fields fields;
        fields.ciphertext = sealed->ciphertext;
        fields.iv = sealed->nonce;
        const EncryptedMessage envelope(EncryptedMessage::kEncryptedMessage, QStringLiteral("server"), fields, c_.clock);
        session->socket->sendTextMessage(envelope.toJsonString().toUtf8());
    } catch (...) {
    }
}

void ServerAttestCoordinator::feedFromSocket(WebSocketConnection* socket, const Json& message)
{
    const auto session = sessionOf(socket);
    if (!session || !session->negotiator)
        return;
    startDetached(session->negotiator->handleIncoming(message), logger_, QStringLiteral("账号断言消息处理异常: "));
}

QCoro::Task<AttestResult> ServerAttestCoordinator::awaitResult(int token)
{
    const auto found = sessions_.find(token);
    if (found == sessions_.end())
        co_return AttestResult::fail(QStringLiteral("unknown_token"));
    // Copied before suspending, because clear() may erase the session during the wait; the copy
    // then delivers "disposed". The limit counts from this call, not from the registration, and a
    // timeout leaves the session registered until it is cleared.
    const OneShot<AttestResult> result = found->second->result;
    const auto completed = co_await result.within(c_.clock, kResultLimit);
    if (!completed)
        co_return AttestResult::fail(QStringLiteral("timeout"));
    AttestResult value = *completed;
    co_return value;
}

void ServerAttestCoordinator::clear(int token)
{
    const auto found = sessions_.find(token);
    if (found == sessions_.end())
        return;
    // Keeps the session alive past the erase. Both maps forget it before dispose() completes the
    // result, so code woken by that no longer finds the token.
    const auto session = found->second;
    sessions_.erase(found);
    for (auto it = tokensBySocket_.begin(); it != tokensBySocket_.end(); ++it) {
        if (it->second == token) {
            tokensBySocket_.erase(it);
            break;
        }
    }
    session->dispose();
}

void ServerAttestCoordinator::clearBySocket(WebSocketConnection* socket)
{
    // The token goes to clear() by value, as clear() erases the very entry it was read from.
    if (const auto token = tokensBySocket_.find(socket); token != tokensBySocket_.end())
        clear(token->second);
}

bool ServerAttestCoordinator::hasPending(const QString& deviceId) const
{
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [&deviceId](const auto& entry) { return entry.second->claimedDeviceId == deviceId; });
}

void ServerAttestCoordinator::notifyInbound(const QString& deviceId)
{
    // Inserted before the callback, so isInbound() is already true inside it. Two calls for one
    // device fire the callback twice but leave one entry, and the first disconnect removes it.
    inbound_.insert(deviceId);
    if (!onInboundConnected)
        return;
    try {
        onInboundConnected(deviceId);
    } catch (...) {
    }
}

void ServerAttestCoordinator::notifyInboundDisconnected(const QString& deviceId)
{
    // Reports only devices still in the set, so a second disconnect, or one after resetInbound(),
    // stays silent.
    if (!inbound_.remove(deviceId))
        return;
    logger_.info(QStringLiteral("inbound 账号连接断开: ") + deviceId);
    if (!onInboundDisconnected)
        return;
    try {
        onInboundDisconnected(deviceId);
    } catch (...) {
    }
}

void ServerAttestCoordinator::resetInbound()
{
    inbound_.clear();
}

} // namespace tavlimo
