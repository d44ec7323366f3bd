/*
 * Decides which device a single socket may speak for. After this server has sent its public key, a
 * peer is admitted through an account attestation, a challenge against its trusted record,
 * switched-off verification or a typed code. Its keys, device info and code arrive as separate
 * frames whose order is not fixed, so each handler stores its part and completes whatever has
 * become possible. Admission is recorded by markConnectionAuthorized, and the mayPass methods
 * consult it for later frames. The coroutines keep the object alive and look at the connection
 * again after waits that it may not have survived.
 */
#include "app/core/services/web_server/admission/connection_admission.h"

#include "app/core/services/web_server/peer_crypto.h"
#include "app/core/services/web_server/admission/admission_environment.h"
#include "app/core/services/web_server/admission/admission_trust_store.h"
#include "app/core/services/web_server/admission/connection_gate.h"
#include "app/core/services/web_server/admission/connection_verification_service.h"
#include "app/core/services/web_server/admission/identity_claims.h"
#include "app/core/services/web_server/admission/key_binding.h"
#include "app/core/services/web_server/admission/presented_keys.h"
#include "app/core/services/web_server/admission/trust_challenge_step.h"
#include "app/core/services/web_server/admission/verification_request.h"
#include "app/core/services/web_server/pipeline_registry.h"
#include "app/core/services/web_server/peer_text.h"
#include "app/core/services/web_server/websocket/connection_allowance.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/platform/host_platform.h"
#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"
#include "app/core/utils/text_presence.h"

#include <sodium.h>

#include <stdexcept>

namespace tavlimo {

namespace {

// Text or absent; any other JSON value fails the frame.
std::optional<QString> textOrAbsent(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    // A wrong type is an error, not a missing field: {"code": 123456} throws, while {"code": null}
    // reads as absent. The frame handlers catch this and drop the frame.
    if (!it->is_string())
        throw std::runtime_error(std::string("\"") + key + "\" is not text");
    return json::toQString(it->get<std::string>());
}

// A key is 44 characters of Base64; far longer text is not a key, only something to hold.
constexpr qsizetype kMaxKeyText = 256;

std::optional<QString> optionalText(const std::optional<Json>& map, const char* key)
{
    // The lenient counterpart of textOrAbsent: a description that is missing or is not an object
    // has no text, and nothing is thrown here.
    if (!map || !map->is_object())
        return std::nullopt;
    return json::stringField(*map, key);
}

} // namespace

ConnectionAdmission::ConnectionAdmission(const Collaborators& collaborators, IdentityClaims& claims,
    const PublishDevice& publishDevice, const ConnectionAuthorized& connectionAuthorized, QObject* connection)
    : c_(collaborators)
    , claims_(claims)
    , publishDevice_(publishDevice)
    , connectionAuthorized_(connectionAuthorized)
    , connection_(connection)
    , trustChallenge_(std::make_shared<TrustChallengeStep>(c_.trustStore, c_.environment, c_.clock,
          [this](const Json& message) {
              // The socket may be gone by the time the challenge step wants to send, hence the
              // test on each call.
              if (connection_)
                  sendJson(message);
          }))
{
}

// Worked out from the fields on each call, not stored, with the furthest stage tested first. A
// connection that has presented keys and is also locked to an id reports identityLocked. One that
// the registry has dropped falls out of authorized by itself, because authorizedDeviceId then
// gives none.
ConnectionAdmission::Stage ConnectionAdmission::stage() const
{
    if (authorizedDeviceId())
        return Stage::authorized;
    if (restrictedId_)
        return Stage::restricted;
    if (trustChallenge_->isPending() || deferredDeviceInfo_)
        return Stage::trustChallenged;
    if (lockedId_)
        return Stage::identityLocked;
    if (keysPresented_)
        return Stage::keysPresented;
    return Stage::connected;
}

// ---------------------------------------------------------------------------------------------
// The two identities of a connection

// A connection the registry no longer holds speaks for no device, whatever it was authorised for.
std::optional<QString> ConnectionAdmission::authorizedDeviceId() const
{
    if (!authorizedId_ || !c_.registry.getConnectionId(connection_))
        return std::nullopt;
    return authorizedId_;
}

// Records the id this connection speaks for. A first id and a changed id are both stored and
// reported through connectionAuthorized_; the source is used for the log alone.
void ConnectionAdmission::markConnectionAuthorized(const QString& connectionId, const QString& deviceId, const QString& source)
{
    if (deviceId.isEmpty())
        return;
    if (!authorizedId_) {
        authorizedId_ = deviceId;
        logger_.info(QStringLiteral("🔓 L-1：连接 ") + connectionId + QStringLiteral(" 已授权代表 ") + deviceId
            + QStringLiteral("（来源=") + source + QStringLiteral("）"));
    } else if (*authorizedId_ != deviceId) {
        // The exchange stores the new id and hands back the old one, which the log line still
        // needs.
        const QString old = *std::exchange(authorizedId_, deviceId);
        logger_.warning(QStringLiteral("🔓 L-1：连接 ") + connectionId + QStringLiteral(" 的授权身份由 ") + old
            + QStringLiteral(" 改为 ") + deviceId + QStringLiteral("（来源=") + source + QStringLiteral("）"));
    } else {
        // Several roads may mark the same id, for example the code check and a later device_info.
        // Returning here keeps the callback from running again when nothing changed.
        return;
    }
    if (connectionAuthorized_)
        connectionAuthorized_(connectionId);
}

// Remembers that the code was right for this connection, apart from any device id. The code can be
// accepted before device_info has named the device; applyDeviceInfo and pinTrustIfCodeVerified
// read the flag later and finish the work.
void ConnectionAdmission::markConnectionCodeVerified(const QString& connectionId)
{
    if (connectionId.isEmpty() || codeVerified_)
        return;
    codeVerified_ = true;
    logger_.info(QStringLiteral("🔓 L-1：连接 ") + connectionId
        + QStringLiteral(" 的验证码已通过（连接级事实，等 device_info 补授权）"));
}

// True for a record without a pinned signing key, and also for an id with no record at all, which
// is why requestVerification tests isTrusted beside it.
bool ConnectionAdmission::isLegacyTrustRecord(const QString& deviceId) const
{
    const auto keys = c_.trustStore.pinnedKeysOf(deviceId);
    return !keys || keys->signingPublicKey.isEmpty();
}

// Takes back what the connection was allowed to do and gives up a running challenge. The identity
// lock stays as it is; the claim that goes with it is withdrawn in forget().
void ConnectionAdmission::connectionEnded()
{
    identityProven_ = false;
    verificationDisabled_ = false;
    codeVerified_ = false;
    authorizedId_.reset();
    trustChallenge_->abandon();
}

std::optional<QString> ConnectionAdmission::boundDeviceId() const
{
    // The lock comes first because it is set for restricted connections too, which may have no
    // mapping in the registry. The mapping serves connections that were mapped without being
    // locked, as account attestation does.
    if (lockedId_)
        return lockedId_;
    if (auto record = c_.registry.getDeviceInfoByWebSocket(connection_))
        return record->id();
    return std::nullopt;
}

// Withdraws the claim on the locked id and, if this was the last live claimant, undoes what the
// connection left behind for that device: its keys return to the pinned ones, or to none when the
// device has no trust record.
void ConnectionAdmission::forget()
{
    if (!lockedId_)
        return;
    const QString locked = *lockedId_;
    claims_.remove(connection_, locked);
    // Asked after the own claim is removed. While another live connection claims the id, it still
    // depends on the stored keys, so they must not be reverted under it.
    if (claims_.hasOtherLiveClaimant(connection_, locked))
        return;
    const auto pinned = c_.trustStore.pinnedKeysOf(locked);
    c_.crypto.revertPeerKeysToPinned(locked, pinned ? nonEmpty(pinned->publicKey) : std::nullopt,
        pinned ? nonEmpty(pinned->signingPublicKey) : std::nullopt);
    // An id with no trust record was known through this connection, so the registry is asked to
    // forget it unless it was admitted.
    if (!pinned)
        c_.registry.forgetUnadmittedDevice(locked);
}

// ---------------------------------------------------------------------------------------------
// The arrival road

QCoro::Task<> ConnectionAdmission::requestVerification(QString connectionId, std::optional<Json> deviceInfo)
{
    // The coroutine's own reference: the object survives the waits below even if its owner lets go
    // of it when the socket closes.
    const auto self = shared_from_this();
    try {
        logger_.info(QStringLiteral("开始处理连接验证请求: ") + connectionId);
        // Asks for the JSON value true. A text "true" or the number 1 does not count, and such a
        // connection takes the ordinary road.
        const bool attest = deviceInfo && deviceInfo->is_object() && deviceInfo->contains("attest")
            && (*deviceInfo)["attest"].is_boolean() && (*deviceInfo)["attest"].get<bool>();
        std::optional<QString> claimedId;
        if (deviceInfo && deviceInfo->is_object() && deviceInfo->contains("id") && !(*deviceInfo)["id"].is_null()) {
            if (!(*deviceInfo)["id"].is_string())
                throw std::runtime_error("deviceInfo \"id\" is not text");
            claimedId = json::toQString((*deviceInfo)["id"].get<std::string>());
        }

        // Registered before our handshake is sent, so that takeKeys already sees an attestation
        // socket when the peer's answer arrives and demands the signed key binding from it.
        std::optional<int> token;
        if (attest && claimedId)
            token = c_.environment.attestRegister(*claimedId, qobject_cast<WebSocketConnection*>(connection_.data()));

        // Awaited into a local: g++ 12 mishandles `!co_await f()`.
        const bool exchanged = co_await performKeyExchange(connectionId);
        if (!exchanged)
            co_return;

        // A lookup at the time of use instead of a stored value, because the connection may vanish
        // during any of the waits between the calls.
        auto remoteAddress = [this]() -> std::optional<QString> {
            return connection_ ? c_.registry.getConnectionIp(connection_) : std::nullopt;
        };

        // The account road has no way back to the code: handleAccountAttest either admits the peer
        // or turns it away. A request for attestation without an id does not get here and is
        // treated like any other connection.
        if (attest && claimedId) {
            co_await handleAccountAttest(connectionId, *claimedId, token, remoteAddress());
            co_return;
        }

        // Must be finished before the first isTrusted, since a store that is not loaded yet could
        // take a paired device for an unknown one.
        co_await c_.trustStore.ensureLoaded();
        const std::optional<QString> deviceType = optionalText(deviceInfo, "deviceType");
        {
            QString line = QStringLiteral("收到设备信息: ") + VerificationRequest::describe(deviceInfo)
                + QStringLiteral(", 认领ID=") + claimedId.value_or(QStringLiteral("(无)"));
            if (claimedId)
                line += QStringLiteral(", 已信任=") + boolText(c_.trustStore.isTrusted(*claimedId))
                    + QStringLiteral(", 已信任设备=") + c_.trustStore.trustedDeviceIds().join(QStringLiteral(","));
            logger_.info(line);
        }

        if (claimedId && c_.trustStore.isTrusted(*claimedId)) {
            // A claimed id is just a statement. For a trusted id the peer has to pass the
            // challenge before the connection is authorised, and a failed challenge goes on to the
            // code instead of ending the connection.
            const bool proven = co_await proveTrustedIdentity(connectionId, *claimedId);
            if (proven) {
                identityProven_ = true;
                markConnectionAuthorized(connectionId, *claimedId, QStringLiteral("trusted_identity_proven"));
                c_.environment.updateDeviceValidationStatusById(*claimedId);
                c_.environment.trackConnectionVerifySuccess(deviceType, true);
                co_await c_.trustStore.updateLastConnected(*claimedId, remoteAddress());
                startDetached(sendVerificationSuccessSimple(), logger_, QStringLiteral("发送设备信息失败: "));
                co_return;
            }
            logger_.info(QStringLiteral("已信任设备的持有性证明未通过，改用验证码: ") + *claimedId);
            c_.environment.trackConnectionVerifyFailed(deviceType, QStringLiteral("trusted_device_challenge_failed"));
        }

        const bool enabled = co_await c_.environment.connectionVerificationEnabled();
        // A trusted id with a pinned signing key has to prove itself even when verification is
        // switched off. With verification off, a failed proof for such a record leads to the code,
        // while the same failure for a record without a signing key, or an id that is not trusted,
        // is let through.
        const bool provenRequired
            = claimedId && c_.trustStore.isTrusted(*claimedId) && !isLegacyTrustRecord(*claimedId);

        if (!enabled && provenRequired) {
            logger_.warning(QStringLiteral("🔒 SECURITY(R4): 连接 ") + connectionId + QStringLiteral(" 认领已信任设备 ")
                + *claimedId
                + QStringLiteral(" 却未证明持有私钥，即使「连接验证」已关闭也不放行 —— 回落验证码重新配对"));
        } else if (!enabled) {
            // Reading the setting is a wait, so the connection is compared with the registry again
            // before anything is granted.
            if (!isCurrent(connectionId)) {
                logger_.warning(QStringLiteral("连接已断开，不再放行: ") + connectionId);
                co_return;
            }
            // Kept as a fact of the connection because there may be no claimed id to authorise
            // yet; applyDeviceInfo reads it when the peer names itself later.
            verificationDisabled_ = true;
            if (claimedId) {
                c_.environment.updateDeviceValidationStatusById(*claimedId);
                markConnectionAuthorized(connectionId, *claimedId, QStringLiteral("verification_disabled"));
            }
            startDetached(sendVerificationSuccessSimple(), logger_, QStringLiteral("发送设备信息失败: "));
            co_return;
        }

        // The challenge and the settings read may have taken a while, and a code issued for a
        // closed connection could not be entered by anyone.
        if (!isCurrent(connectionId)) {
            logger_.warning(QStringLiteral("连接在发放验证码之前已关闭，不发验证码: ") + connectionId);
            co_return;
        }
        c_.verification.requestCode(qobject_cast<WebSocketConnection*>(connection_.data()), connectionId,
            remoteAddress(), deviceInfo, claimedId);
    } catch (...) {
        // The connection stays open and unauthorised: the gate drops its frames, and the peer is
        // not told about the error.
        logger_.severe(QStringLiteral("处理验证请求时出错: ") + describeException(std::current_exception()));
        logger_.warning(QStringLiteral("Verification request setup failed, but not sending error to client"));
    }
}

// Sends our public key and answers whether it went out. False comes in two forms: after
// refuseWithoutEncryption has told the peer and arranged the close, or after an exception such as
// a closed channel, which is just logged.
QCoro::Task<bool> ConnectionAdmission::performKeyExchange(QString connectionId)
{
    const auto self = shared_from_this();
    try {
        const bool keys = co_await c_.crypto.ensureOwnKeys();
        std::optional<QString> publicKey = c_.crypto.getPublicKeyPem();
        if (!keys || !publicKey || publicKey->isEmpty()) {
            // Without own keys nothing on this connection could be encrypted or signed; saying so
            // beats a code road whose every later message would fail.
            logger_.warning(QStringLiteral("本机密钥不可用（钥匙串无法读取），拒绝建立加密连接: ") + connectionId);
            refuseWithoutEncryption();
            co_return false;
        }
        const auto raw = base64::decode(*publicKey);
        // libsodium's box public key is 32 bytes. The text is decoded to check that length,
        // because a damaged key would be noticed no earlier than at the peer; text that is not
        // Base64 is logged with length -1.
        if (!raw || raw->size() != crypto_box_PUBLICKEYBYTES) {
            logger_.severe(QStringLiteral("本机公钥长度无效: ") + QString::number(raw ? raw->size() : -1));
            refuseWithoutEncryption();
            co_return false;
        }
        const QString deviceId = c_.environment.serverDeviceIdOrPlaceholder();
        // The signature covers the connection id, which ties it to this one connection. When
        // signing is not possible the field is left out and the handshake still goes.
        const std::optional<QString> signature = c_.crypto.signData(connectionId);

        Json handshake = Json::object();
        handshake["type"] = "handshake";
        if (signature)
            handshake["signature"] = json::toStd(*signature);
        handshake["senderId"] = json::toStd(deviceId);
        handshake["publicKey"] = json::toStd(*publicKey);
        handshake["timestamp"] = json::toStd(iso_time::formatLocal(c_.clock.now()));
        // 16 fresh random bytes make each handshake different even when the key and the connection
        // details are alike.
        handshake["nonce"] = json::toStd(base64::encode(uuid::randomBytes(16), base64::Alphabet::UrlSafe, true));
        Json metadata = Json::object();
        metadata["deviceId"] = json::toStd(deviceId);
        if (auto fingerprint = c_.crypto.getPublicKeyFingerprint())
            metadata["publicKeyFingerprint"] = json::toStd(*fingerprint);
        else
            metadata["publicKeyFingerprint"] = nullptr;
        handshake["metadata"] = metadata;
        // Thrown on purpose: the catch below turns a closed channel into false, so the caller does
        // not go on as if the handshake had been sent.
        if (!connection_)
            throw std::runtime_error("channel closed");
        sendJson(handshake);
        logger_.info(QStringLiteral("已发送握手消息: ") + connectionId);
        co_return true;
    } catch (...) {
        logger_.severe(QStringLiteral("密钥交换失败: ") + describeException(std::current_exception()));
    }
    co_return false;
}

void ConnectionAdmission::refuseWithoutEncryption()
{
    if (!connection_)
        return;
    Json error = Json::object();
    error["type"] = "error";
    error["code"] = json::toStd(kEncryptionUnavailableCode);
    error["message"] = "This device cannot encrypt right now: its keyring is locked or unavailable";
    error["timestamp"] = json::toStd(iso_time::formatUtc(c_.clock.now()));
    sendJson(error);
    // The peer gets two texts, the error with its code and then a disconnect whose reason is the
    // same code in lower case. turnAway delays the close so that both have time to leave.
    turnAway(kEncryptionUnavailableCode.toLower());
}

// Waits for the attestation and then does two separate things: it stores the trust record, even if
// the connection has ended meanwhile, and it authorises the connection, provided the registry
// still holds it under the same id. A refused attestation does neither.
QCoro::Task<> ConnectionAdmission::handleAccountAttest(
    QString connectionId, QString claimedId, std::optional<int> token, std::optional<QString> remoteAddress)
{
    const auto self = shared_from_this();
    // No token means that attestRegister took no part, as when no account is signed in; there is
    // nothing to wait for and no token to clear.
    if (!token) {
        turnAway(QStringLiteral("account_not_signed_in"));
        co_return;
    }
    AttestResult result;
    // An exception becomes a failed result, so it is tracked, cleared and turned away in the same
    // way as a refused attestation.
    try {
        result = co_await c_.environment.attestAwaitResult(*token);
    } catch (...) {
        result = AttestResult::fail(QStringLiteral("await_exception"));
    }
    if (!result.isOk()) {
        c_.environment.trackConnectionVerifyFailed(std::nullopt, QStringLiteral("account_attest_failed"));
        // The token is given back on the failed, the successful and the disconnected path alike; a
        // new way out of this method needs the same call.
        c_.environment.attestClear(*token);
        turnAway(QStringLiteral("account_attest_failed"));
        co_return;
    }
    // A result without a claim gives an empty name and type. The trust record then uses the device
    // id as name and "Unknown" as type, while applyConfirmedIdentity receives the empty texts.
    const QString name = result.claim() ? result.claim()->dn().trimmed() : QString();
    const QString type = result.claim() ? result.claim()->dt().trimmed() : QString();
    // Read from what this socket itself presented, not from the key table by device id, which
    // another connection claiming the same id may have filled. Without an encryption key nothing
    // is pinned, but the connection can still be authorised below.
    const std::optional<QString> encKey
        = connection_ ? nonEmpty(presented_keys::encryptionKeyOf(connection_)) : std::nullopt;
    const std::optional<QString> signKey
        = connection_ ? nonEmpty(presented_keys::signingKeyOf(connection_)) : std::nullopt;
    if (!encKey)
        logger_.warning(
            QStringLiteral("🔒 SECURITY(L-2): 本连接未出示加密公钥，跳过 account 信任锚点的 pin: ") + claimedId);
    const std::optional<QString> accountId = c_.environment.signedInAccountId();
    if (encKey) {
        // Named first: g++ 12 destroys a prvalue argument of a coroutine called inside co_await
        // twice (the attested name's text was freed under the trust record).
        QString trustedName = name.isEmpty() ? claimedId : name;
        QString trustedType = type.isEmpty() ? QStringLiteral("Unknown") : type;
        QString source = QStringLiteral("account");
        std::optional<QString> noNickname;
        co_await c_.trustStore.trustDevice(claimedId, std::move(trustedName), std::move(trustedType), *encKey, signKey,
            std::move(source), accountId, std::move(noNickname));
    }
    // Storing the trust record was another wait. Only a connection that is still registered may be
    // mapped and authorised.
    if (isCurrent(connectionId)) {
        c_.environment.applyConfirmedIdentity(claimedId, type, remoteAddress, name);
        c_.environment.updateDeviceValidationStatusById(claimedId);
        // The connection is mapped to the device as well: its end is what takes the device out of
        // the fan-out again, even when it ends before the peer describes itself once more.
        c_.registry.updateDeviceMapping(connectionId, claimedId);
        c_.registry.registerDeviceConnection(claimedId, connection_);
        markConnectionAuthorized(connectionId, claimedId, QStringLiteral("account_attest"));
        // Told after the mapping and the authorisation, so that a listener finds the device
        // already reachable through this connection.
        c_.environment.attestNotifyInbound(claimedId);
        c_.environment.trackConnectionVerifySuccess(type.isEmpty() ? std::nullopt : std::optional<QString>(type), true);
        logger_.info(QStringLiteral("同账号断言通过，连接已授权: ") + claimedId);
        startDetached(sendVerificationSuccessSimple(), logger_, QStringLiteral("发送设备信息失败: "));
        c_.environment.attestClear(*token);
        co_return;
    }
    logger_.warning(QStringLiteral("同账号断言完成时连接已断开，只保留信任记录: ") + claimedId);
    c_.environment.attestClear(*token);
}

// Says goodbye with a reason and closes 100 ms later, since an immediate close could overtake the
// text. A second call on the same connection would send another message and replace the timer
// handle.
void ConnectionAdmission::turnAway(const QString& reason)
{
    if (!connection_)
        return;
    Json message = Json::object();
    message["type"] = "disconnect";
    message["reason"] = json::toStd(reason);
    message["timestamp"] = json::toStd(iso_time::formatUtc(c_.clock.now()));
    sendJson(message);
    // The callback holds a guarded pointer to the socket instead of this object, so it does
    // nothing if the socket has been deleted within the delay.
    QPointer<WebSocketConnection> channel(qobject_cast<WebSocketConnection*>(connection_.data()));
    closeTimer_ = c_.clock.schedule(std::chrono::milliseconds(100), [channel] {
        if (channel)
            channel->close();
    });
}

bool ConnectionAdmission::isCurrent(const QString& connectionId) const
{
    // For a connection that the registry has dropped the lookup is an empty optional, which equals
    // no text, so the answer is false.
    return connection_ && c_.registry.getConnectionId(connection_) == connectionId;
}

// The peer learns of its admission by receiving this server's own device_info. It runs detached
// from its callers, so it handles its errors here and logs them; a lost message does not take back
// the authorisation.
QCoro::Task<> ConnectionAdmission::sendVerificationSuccessSimple()
{
    const auto self = shared_from_this();
    try {
        const QString deviceId = c_.environment.serverDeviceIdOrPlaceholder();
        const QString name = co_await c_.environment.getSystemDeviceName();
        Json info = Json::object();
        info["type"] = "device_info";
        info["id"] = json::toStd(deviceId);
        info["name"] = json::toStd(name);
        // This machine's platform: peers show it as the device's type.
        info["deviceType"] = json::toStd(HostPlatform::current().deviceType());
        info["isConnected"] = true;
        info["timestamp"] = json::toStd(iso_time::formatLocal(c_.clock.now()));
        info["address"] = nullptr;
        info["port"] = nullptr;
        info["senderId"] = json::toStd(deviceId);
        info["isWebDevice"] = false;
        // Tested again because the connection may have closed while the device name was being
        // resolved.
        if (!connection_)
            throw std::runtime_error("channel closed");
        sendJson(info);
        logger_.info(QStringLiteral("已发送本机 device_info: ") + deviceId);
    } catch (...) {
        logger_.warning(QStringLiteral("发送 device_info 失败: ") + describeException(std::current_exception()));
    }
}

// ---------------------------------------------------------------------------------------------
// The trust challenge

QCoro::Task<bool> ConnectionAdmission::proveTrustedIdentity(QString connectionId, QString claimedId)
{
    const auto self = shared_from_this();
    // Waits here while the peer's trust_response travels through onTrustResponse and
    // handleTrustResponse into the same challenge step, which settles the result.
    const bool proven = co_await trustChallenge_->prove(connectionId, claimedId);
    co_return proven;
}

void ConnectionAdmission::handleTrustResponse(const QString& connectionId, const Json& message)
{
    trustChallenge_->handleResponse(connectionId, message);
}

bool ConnectionAdmission::hasTrustChallenge() const { return trustChallenge_->isPending(); }

// ---------------------------------------------------------------------------------------------
// What may pass

std::optional<QString> ConnectionAdmission::mayPass(const InboundMessage& message)
{
    const Json& object = message.fields();
    const auto authorizedId = authorizedDeviceId();
    // Two identities are compared: the one the connection was admitted for and the one it is bound
    // to. Both are read anew for each frame, so a lost registration takes effect with the next
    // one.
    const ConnectionGateDecision decision = resolveConnectionGate(authorizedId, boundDeviceId());
    const auto typeIt = object.find("type");
    const QString typeText = typeIt == object.end() ? QStringLiteral("null") : json::dump(*typeIt);
    // The frame is dropped without an answer and the connection stays open, because a peer that is
    // still waiting for its code or its challenge may well send something too early.
    if (!authorizedId || decision != ConnectionGateDecision::allow) {
        logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 连接未授权（") + connectionGateDecisionName(decision)
            + QStringLiteral("），丢弃消息 type=")
            + (typeIt != object.end() && typeIt->is_string() ? json::toQString(typeIt->get<std::string>()) : typeText)
            + QStringLiteral("，不断开连接"));
        return std::nullopt;
    }
    // Once admitted, only file chunks travel outside an envelope, and only with their ciphertext.
    const std::optional<QString> type = textOrAbsent(object, "type");
    // An envelope is recognised by having no "type". So {"type": "text"} is refused, and so is an
    // encrypted_file_chunk that has "ciphertext" but no "iv". A type that is not text has already
    // thrown in the line above.
    const bool passes = !type
        || (*type == QLatin1String("encrypted_file_chunk") && message.contains("ciphertext") && message.contains("iv"));
    if (!passes) {
        logger_.severe(QStringLiteral("🔒 SECURITY: Rejecting plaintext message type \"") + *type
            + QStringLiteral("\" from verified device ") + *authorizedId
            + QStringLiteral(" - encryption required after handshake (connection handshake completed=")
            + boolText(!presented_keys::encryptionKeyOf(connection_).isEmpty()) + QStringLiteral(")"));
        Json error = Json::object();
        error["type"] = "error";
        error["code"] = "ENCRYPTION_REQUIRED";
        error["message"] = "All messages must be encrypted after handshake completion";
        error["timestamp"] = json::toStd(iso_time::formatUtc(QDateTime::currentDateTime()));
        // The allowance decides whether this refusal gets an answer, so a stream of plaintext
        // frames need not cause an equal stream of replies. The frame is dropped in either case.
        if (c_.allowances.of(connection_)->takeRefusalReply())
            sendJson(error);
        return std::nullopt;
    }
    return authorizedId;
}

// The same gate as in mayPass, but without a look at the content: a binary frame has no JSON type
// to judge here.
std::optional<QString> ConnectionAdmission::mayPassBinary() const
{
    const auto authorizedId = authorizedDeviceId();
    const ConnectionGateDecision decision = resolveConnectionGate(authorizedId, boundDeviceId());
    if (decision != ConnectionGateDecision::allow || !authorizedId) {
        logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 连接未授权（") + connectionGateDecisionName(decision)
            + QStringLiteral("），丢弃二进制帧，不断开连接"));
        return std::nullopt;
    }
    return authorizedId;
}

SealedPassage ConnectionAdmission::mayPassSealed(const Json& innerType) const
{
    // Used for the message inside an envelope. The identities are read afresh, so a connection
    // whose authorisation ended after the frame arrived is judged by its present state.
    return sealedPassageOf(authorizedDeviceId(), boundDeviceId(), innerType);
}

// ---------------------------------------------------------------------------------------------
// Handshake and key binding

void ConnectionAdmission::lockIdentity(const QString& deviceId)
{
    // The two belong together: the lock ties this connection to the id, and the claim lets other
    // connections see that the id has a live claimant. forget() later withdraws the claim for the
    // locked id.
    lockedId_ = deviceId;
    claims_.add(connection_, deviceId);
}

// Decides whether a frame's keys may be looked at further. False means that the frame is dropped
// before any key is stored. True is not yet an approval of the keys: a mismatch with the pinned
// ones is passed on so that takeKeys can answer it with a disconnect.
bool ConnectionAdmission::bindHandshakeIdentity(
    const QString& claimedId, const QString& encryptionKey, const std::optional<QString>& signingKey)
{
    const std::optional<QString> boundId = boundDeviceId();
    const bool trusted = c_.trustStore.isTrusted(claimedId);
    // Checks the id before the keys: a connection already bound to one id must not bring in keys
    // for another.
    const ConnectionIdentityDecision identity = key_binding::resolveConnectionIdentity(trusted, boundId, provenId_, claimedId);
    if (identity == ConnectionIdentityDecision::rejectIdentityChanged) {
        logger_.warning(QStringLiteral("🔒 SECURITY(R3): 连接的身份已锁定为 ") + *boundId
            + QStringLiteral("，handshake 却自报 senderId=") + claimedId
            + QStringLiteral(" —— 丢弃该 handshake，不存任何密钥"));
        return false;
    }
    const auto pinned = trusted ? c_.trustStore.pinnedKeysOf(claimedId) : std::nullopt;
    // Weighs the offered keys against three things: the keys held for the id now, whether another
    // live connection claims the id, and the pinned record. The last two decide whether differing
    // keys may take the place of the held ones.
    const HandshakeKeyDecision keys = key_binding::resolveHandshakeKeyDecision(c_.crypto.getPeerPublicKeyPem(claimedId),
        c_.crypto.getPeerSigningKey(claimedId), claims_.hasOtherLiveClaimant(connection_, claimedId),
        pinned ? std::optional<QString>(pinned->publicKey) : std::nullopt,
        pinned ? std::optional<QString>(pinned->signingPublicKey) : std::nullopt, encryptionKey, signingKey);
    switch (keys) {
    case HandshakeKeyDecision::rejectEncryptionKeyGrab:
        logger_.warning(QStringLiteral("🔒 SECURITY(R3): ") + claimedId
            + QStringLiteral(
                " 正被另一条活着的连接认领，本条 handshake 却出示了不同的**加密**公钥 —— 丢弃，拒绝改写该设备的密钥"));
        return false;
    case HandshakeKeyDecision::rejectSigningKeyGrab:
        logger_.warning(QStringLiteral("🔒 SECURITY(L-2): ") + claimedId
            + QStringLiteral(" 正被另一条活着的连接认领，本条 handshake 照抄了它的加密公钥、却换了一把**签名**公钥 —— "
                             "丢弃，拒绝改写签名钥"));
        return false;
    // Not refused here, because a silent drop would leave the peer waiting. takeKeys compares with
    // the pinned keys once more and closes the connection with the reason key_mismatch.
    case HandshakeKeyDecision::deferToPinnedCheck:
        logger_.warning(QStringLiteral("🔒 SECURITY(L-2): ") + claimedId
            + QStringLiteral(" 出示的密钥材料与信任库钉死值不符 —— 交由 R2 断连（key_mismatch）"));
        break;
    case HandshakeKeyDecision::accept:
        break;
    }
    // With deferUntilKeyVerified the keys go on to the next checks but the id is not locked, so an
    // unproven claim to a trusted device is not entered among the claimants by a handshake alone.
    if (identity == ConnectionIdentityDecision::accept)
        lockIdentity(claimedId);
    return true;
}

void ConnectionAdmission::onHandshake(const Json& frame) { takeKeys(frame); }

void ConnectionAdmission::onKeyExchange(const Json& frame) { takeKeys(frame); }

// A handshake and a key exchange carry the same keys; only a handshake is answered with ours.
void ConnectionAdmission::takeKeys(const Json& frame)
{
    QObject* connection = connection_;
    try {
        const QString type = textOrAbsent(frame, "type").value_or(QString());
        logger_.info(QStringLiteral("处理加密握手: ") + type);
        const auto claimedId = textOrAbsent(frame, "senderId");
        const auto publicKey = textOrAbsent(frame, "publicKey");
        if (!claimedId || !publicKey) {
            logger_.warning(QStringLiteral("Encryption handshake missing required fields"));
            return;
        }
        const auto signingKey = textOrAbsent(frame, "signingPublicKey");
        // Shape and length are checked before the texts are compared, stored or attached to the
        // connection. A key text of 44 characters passes, one of 257 is dropped.
        if (!peer_text::isDeviceId(*claimedId) || publicKey->size() > kMaxKeyText
            || (signingKey && signingKey->size() > kMaxKeyText)) {
            logger_.warning(QStringLiteral("🔒 SECURITY: handshake 的 senderId 或密钥不成形 —— 丢弃，不存任何密钥"));
            return;
        }
        const auto allowance = c_.allowances.of(connection);
        // Keeps a peer from repeating the same keys, or sending ever new ones, to make this server
        // do the checks and answer each time. A declined frame gets no reply.
        if (!allowance->mayAnswerHandshake(*publicKey, signingKey.value_or(QString()))) {
            logger_.fine(QStringLiteral("本连接已就这把钥应答过 handshake（或应答次数已满）—— 不再处理: ") + *claimedId);
            return;
        }
        // Comes before any store: a frame refused here leaves both the key table and this
        // connection's own keys unchanged.
        if (!bindHandshakeIdentity(*claimedId, *publicKey, signingKey))
            return;

        auto* socket = qobject_cast<WebSocketConnection*>(connection);
        const bool attestSocket = c_.environment.isAttestSocket(socket);
        if (attestSocket) {
            const auto signature = textOrAbsent(frame, "signature");
            // Stays false when the signature or the signing key is missing, so leaving out the
            // proof has the same result as a wrong one. The signature shows that the holder of the
            // signing key chose this very encryption key.
            bool valid = false;
            if (signingKey && signature) {
                const auto raw = base64::decode(*publicKey);
                if (!raw)
                    throw std::runtime_error("publicKey is not Base64");
                valid = c_.crypto.verifyBytesWithKey(*signingKey, c_.environment.keyBindingMessage(*raw), *signature);
            }
            if (!valid) {
                logger_.severe(QStringLiteral("🔒 SECURITY: account handshake key-binding invalid from ") + *claimedId);
                // Clearing the attestation goes along with the disconnect, since
                // handleAccountAttest may be waiting for a result on this socket.
                c_.environment.attestClearBySocket(socket);
                c_.registry.disconnectWithReason(connection, QStringLiteral("key_binding_invalid"));
                return;
            }
        }

        const auto pinned = c_.trustStore.pinnedKeysOf(*claimedId);
        if (pinned) {
            const bool encMatch = *publicKey == pinned->publicKey;
            // The encryption key has to equal the pinned one. The signing key counts as a mismatch
            // only when both sides have one: pinned "A" against presented "B" fails, while an
            // empty pinned key or a frame without a signing key passes.
            const bool signMatch = pinned->signingPublicKey.isEmpty() || !signingKey || signingKey->isEmpty()
                || *signingKey == pinned->signingPublicKey;
            if (!encMatch || !signMatch) {
                logger_.severe(QStringLiteral("🔒 SECURITY(R2): trusted device ") + *claimedId
                    + QStringLiteral(" presented a changed public key — rejecting handshake (enc match=")
                    + boolText(encMatch) + QStringLiteral(", sign match=") + boolText(signMatch) + QStringLiteral(")"));
                c_.registry.disconnectWithReason(connection, QStringLiteral("key_mismatch"));
                return;
            }
        }

        // Reached after the identity, binding and pin checks have passed; storing earlier would
        // let a refused frame change the device's key.
        c_.crypto.storePeerPublicKey(*claimedId, *publicKey);
        // The same key is also noted on the connection. The table by device id can be rewritten by
        // another connection with the same id, while this property tells what this socket
        // presented, and the pinning of trust reads it from here.
        connection->setProperty("presentedPublicKey", *publicKey);
        keysPresented_ = true;
        if (signingKey && !signingKey->isEmpty()) {
            connection->setProperty("presentedSigningKey", *signingKey);
            // The connection gets its signing key in any case, but the table by device id gets it
            // only when the pinned record permits. A key meant for one connection thus does not
            // become the device's key for all of them.
            if (key_binding::mayStoreSigningKeyGloballyForDevice(pinned ? std::optional<QString>(pinned->publicKey) : std::nullopt,
                    pinned ? std::optional<QString>(pinned->signingPublicKey) : std::nullopt, *signingKey)) {
                c_.crypto.storePeerSigningKey(*claimedId, *signingKey);
                logger_.info(QStringLiteral("Stored signing public key from ") + *claimedId);
            } else {
                logger_.info(QStringLiteral("🔒 L-2：") + *claimedId
                    + QStringLiteral(" 的签名钥只记在本连接名下，不写全局表（已配对身份的全局表只放钉死值；老信任记录靠"
                                     "验证码重新配对补齐）"));
            }
        }

        if (const auto connectionId = c_.registry.getConnectionId(connection)) {
            // The code may have been accepted before any key arrived, in which case pinning had to
            // be skipped. With the key noted on the connection it can be made up for now.
            pinTrustIfCodeVerified();
            if (c_.verification.hasVerificationRequest(*connectionId))
                c_.verification.updatePublicKey(*connectionId, *publicKey);
        }

        // The encrypted session key is not used; the warning is all that follows from it, and the
        // public keys taken above remain in force.
        if (type == QLatin1String("key_exchange") && frame.contains("sessionKeyEncrypted")) {
            logger_.warning(QStringLiteral("Failed to decrypt session key from ") + *claimedId);
        } else if (type == QLatin1String("handshake")) {
            sendKeyExchange(*claimedId, attestSocket);
            // Told after our key exchange has been sent, so that the coordinator's first message
            // on the channel finds a peer that already has our keys.
            if (attestSocket)
                c_.environment.attestOnChannelReadyForSocket(socket, *claimedId,
                    nonEmpty(presented_keys::encryptionKeyOf(connection)),
                    nonEmpty(presented_keys::signingKeyOf(connection)));
        }
        // Counted at the very end. A handshake that was refused or threw an exception on the way
        // does not reach this line, so it is not recorded as answered.
        allowance->handshakeAnswered(*publicKey, signingKey.value_or(QString()));
        logger_.info(QStringLiteral("Encryption handshake completed with device: ") + *claimedId);
    } catch (...) {
        logger_.severe(
            QStringLiteral("Failed to handle encryption handshake: ") + describeException(std::current_exception()));
    }
}

void ConnectionAdmission::sendKeyExchange(const QString& claimedId, bool attestSocket)
{
    const auto publicKey = c_.crypto.getPublicKeyPem();
    // The exception ends in the catch of takeKeys, so the handshake is logged as failed and not
    // counted as answered.
    if (!publicKey || publicKey->isEmpty())
        throw std::runtime_error("no local public key");
    Json message = Json::object();
    message["type"] = "key_exchange";
    // Mirrors what takeKeys demands from the peer on such a socket. The signature covers the
    // binding message built from the decoded key bytes, not from the Base64 text, so both sides
    // must decode before they compare.
    if (attestSocket) {
        const auto raw = base64::decode(*publicKey);
        if (!raw)
            throw std::runtime_error("local public key is not Base64");
        if (auto signature = c_.crypto.signBytes(c_.environment.keyBindingMessage(*raw)))
            message["signature"] = json::toStd(*signature);
    }
    message["senderId"] = json::toStd(c_.environment.serverDeviceIdOrPlaceholder());
    message["publicKey"] = json::toStd(*publicKey);
    if (auto signing = c_.crypto.getSigningPublicKey())
        message["signingPublicKey"] = json::toStd(*signing);
    message["timestamp"] = json::toStd(iso_time::formatLocal(QDateTime::currentDateTime()));
    message["nonce"] = json::toStd(base64::encode(uuid::randomBytes(16), base64::Alphabet::UrlSafe, true));
    sendJson(message);
    logger_.info(QStringLiteral("Sent key exchange response with signing public key to ") + claimedId);
}

// ---------------------------------------------------------------------------------------------
// Device information and the trust challenge

QString ConnectionAdmission::reportedDeviceIdOf(const Json& frame)
{
    // The first of the two fields that is present and not null decides, even if it is unusable.
    // {"id": null, "senderId": "p1"} gives "p1", but {"id": "", "senderId": "p1"} gives the
    // fallback, as does a frame with neither field.
    for (const char* key : { "id", "senderId" }) {
        const auto it = frame.find(key);
        if (it != frame.end() && !it->is_null()) {
            if (it->is_string() && !it->get<std::string>().empty())
                return json::toQString(it->get<std::string>());
            return QStringLiteral("web_device_browser");
        }
    }
    return QStringLiteral("web_device_browser");
}

std::optional<DeviceModel> ConnectionAdmission::deviceRecord() const
{
    if (auto record = c_.registry.getDeviceInfoByWebSocket(connection_))
        return record;
    // A connection that claimed an id it may not speak for yet is locked to that id but not mapped
    // to it in the registry; once it is admitted the record is found through the lock.
    if (lockedId_)
        return c_.registry.getDeviceInfo(*lockedId_);
    return std::nullopt;
}

// Sorts a device_info by what the connection may claim. It is applied at once, held back until the
// peer has proved a trusted id, or dropped because the connection is already bound to a different
// id.
void ConnectionAdmission::onDeviceInfo(const Json& frame)
{
    try {
        const auto connectionId = c_.registry.getConnectionId(connection_);
        if (!connectionId) {
            logger_.warning(QStringLiteral("无法找到连接ID"));
            return;
        }
        // Taken before the frame is examined, so malformed and refused frames use up the allowance
        // as well.
        if (!c_.allowances.of(connection_)->takeDeviceInfo()) {
            logger_.fine(QStringLiteral("本连接的 device_info 过于频繁 —— 丢弃"));
            return;
        }
        const QString reportedId = reportedDeviceIdOf(frame);
        if (!peer_text::isDeviceId(reportedId)) {
            logger_.warning(QStringLiteral("🔒 SECURITY(H-3): 连接 ") + *connectionId
                + QStringLiteral(" 上报的 device_info id 不是设备 ID 的形状 —— 丢弃"));
            return;
        }
        const std::optional<QString> boundId = boundDeviceId();
        switch (key_binding::resolveConnectionIdentity(c_.trustStore.isTrusted(reportedId), boundId, provenId_, reportedId)) {
        case ConnectionIdentityDecision::deferUntilKeyVerified:
            // Stored before the proof is requested, because requestIdentityProof applies the held
            // frame right away on an attestation socket. A newer frame replaces an older one, so
            // the latest is what gets replayed.
            deferredDeviceInfo_ = frame;
            logger_.warning(QStringLiteral("🔒 SECURITY(H-3): 连接 ") + *connectionId
                + QStringLiteral(" 自报已信任设备 ") + reportedId
                + QStringLiteral("，但尚未证明持有对应私钥 —— 暂扣该 device_info，发起信任挑战"));
            requestIdentityProof(*connectionId, reportedId);
            return;
        case ConnectionIdentityDecision::rejectIdentityChanged:
            logger_.warning(QStringLiteral("🔒 SECURITY(H-3): 连接 ") + *connectionId
                + QStringLiteral(" 的身份已锁定为 ") + *boundId + QStringLiteral("，却又上报 device_info id=")
                + reportedId + QStringLiteral(" —— 丢弃，不改写映射与设备信息"));
            return;
        case ConnectionIdentityDecision::accept:
            // After a restricted adoption the id is locked, so a repeated report may be accepted
            // as the same identity. The comparison keeps it restricted; otherwise sending
            // device_info twice would lead around the limits.
            applyDeviceInfo(*connectionId, reportedId, frame, restrictedId_ == reportedId);
            return;
        }
    } catch (...) {
        logger_.warning(
            QStringLiteral("Failed to handle device info update: ") + describeException(std::current_exception()));
    }
}

void ConnectionAdmission::requestIdentityProof(const QString& connectionId, const QString& deviceId)
{
    // Further device_info frames during a running challenge replace the held frame but do not
    // start a second challenge.
    if (proofRequestedFor_)
        return;
    proofRequestedFor_ = deviceId;
    // On such a socket the account attestation decides about the identity. Until it has, the
    // device info is applied in restricted form so that it is not held back indefinitely.
    if (c_.environment.isAttestSocket(qobject_cast<WebSocketConnection*>(connection_.data()))) {
        logger_.info(
            QStringLiteral("账号断言连接认领已信任 ") + deviceId + QStringLiteral("：不发信任挑战，先以受限形态收编"));
        applyDeferredDeviceInfo(deviceId, true);
        return;
    }
    startDetached(runIdentityProof(connectionId, deviceId), logger_,
        QStringLiteral("持有性证明流程异常，按未证明处置: "));
}

QCoro::Task<> ConnectionAdmission::runIdentityProof(QString connectionId, QString deviceId)
{
    const auto self = shared_from_this();
    try {
        const bool proven = co_await proveTrustedIdentity(connectionId, deviceId);
        if (!connection_)
            co_return;
        if (proven) {
            // Set before the held frame is replayed: applyDeviceInfo reads it to decide whether
            // this connection speaks for the device, and later reports of the same id are judged
            // by it too.
            provenId_ = deviceId;
            logger_.info(QStringLiteral("🔒 H-3：连接 ") + connectionId + QStringLiteral(" 已证明持有 ") + deviceId
                + QStringLiteral(" 的私钥，放行 device_info"));
            // With the private key proven the code is no longer needed. The success message goes
            // out here only if a request was in fact withdrawn, since otherwise the peer was not
            // waiting for one.
            if (c_.verification.cancelVerificationRequest(connectionId)) {
                logger_.info(QStringLiteral("🔒 A-3：持有性证明已通过，撤销连接 ") + connectionId
                    + QStringLiteral(" 的验证码请求并补发成功回执"));
                sendVerificationSuccess();
            }
            applyDeferredDeviceInfo(deviceId, false);
        } else {
            logger_.warning(QStringLiteral("🔒 SECURITY(H-3): 连接 ") + connectionId + QStringLiteral(" 未能证明持有 ")
                + deviceId
                + QStringLiteral(
                    " 的私钥 —— 以受限形态收编（不继承已有条目的已验证态、不改写其名字/IP），回落验证码流程"));
            // A failed proof is not the end: the frame is applied with restrictions, and the
            // connection can still be admitted by the code.
            applyDeferredDeviceInfo(deviceId, true);
        }
    } catch (...) {
        logger_.severe(
            QStringLiteral("持有性证明流程异常，按未证明处置: ") + describeException(std::current_exception()));
        // Treated like a failed proof, so that the frame does not stay held and stage() does not
        // remain at trustChallenged. If the frame was already replayed before the exception, this
        // call finds nothing and returns.
        if (connection_)
            applyDeferredDeviceInfo(deviceId, true);
    }
}

void ConnectionAdmission::onTrustResponse(const Json& frame)
{
    // The id comes from the registry and not from the frame, so a peer can answer only the
    // challenge of its own connection.
    const auto connectionId = c_.registry.getConnectionId(connection_);
    if (!connectionId) {
        logger_.warning(QStringLiteral("无法获取连接ID，无法处理trust_response"));
        return;
    }
    try {
        handleTrustResponse(*connectionId, frame);
    } catch (...) {
        logger_.severe(
            QStringLiteral("Failed to handle trust response: ") + describeException(std::current_exception()));
    }
}

void ConnectionAdmission::applyDeferredDeviceInfo(const QString& deviceId, bool restricted)
{
    if (!deferredDeviceInfo_)
        return;
    // Moved out before it is replayed, so the frame is applied once at most, whichever of the
    // callers comes first.
    const Json frame = *std::exchange(deferredDeviceInfo_, std::nullopt);
    const auto connectionId = c_.registry.getConnectionId(connection_);
    if (!connectionId) {
        logger_.info(QStringLiteral("暂扣的 device_info 重放时连接已断开，丢弃"));
        return;
    }
    const QString reportedId = reportedDeviceIdOf(frame);
    // A newer frame may have replaced the held one while the challenge ran. If "a" was proven and
    // the held frame now says "b", the proof says nothing about "b" and the frame is dropped.
    if (reportedId != deviceId) {
        logger_.warning(QStringLiteral("🔒 SECURITY(H-3): 暂扣的 device_info 认领的是 ") + reportedId
            + QStringLiteral("，与本次判定的 ") + deviceId + QStringLiteral(" 不符 —— 丢弃"));
        return;
    }
    applyDeviceInfo(*connectionId, deviceId, frame, restricted);
}

// Writes a peer's description into the registry in one of three ways. A restricted connection does
// not touch an existing record and is authorised on further conditions. An unapproved connection
// that names an admitted device is locked to the id and waits. The rest create or update the
// record, are mapped to it and, if they speak for the device, are authorised.
void ConnectionAdmission::applyDeviceInfo(
    const QString& connectionId, const QString& deviceId, const Json& frame, bool restricted)
{
    QObject* connection = connection_;
    // A missing flag is read in two ways: the record counts the device as a web device, but its
    // name is formatted as a browser's only if the peer said so or the id starts with "web_".
    // Without the flag, "phone-1" is recorded as a web device and keeps its plain name.
    const bool isWebDevice = json::boolField(frame, "isWebDevice").value_or(true);
    const bool browser
        = json::boolField(frame, "isWebDevice").value_or(false) || deviceId.startsWith(QLatin1String("web_"));
    // What the peer says about itself is cut to display-name bounds before anything keeps or logs it.
    const auto reported = [&frame](const char* key) -> std::optional<QString> {
        const auto text = json::stringField(frame, key);
        return text ? peer_text::displayField(*text) : std::nullopt;
    };
    const auto reportedName = reported("name");
    const auto platform = reported("platform");
    const QString name = browser ? c_.environment.formatWebClientName(
                             reportedName.value_or(QStringLiteral("Web Browser")), platform)
                                 : reportedName.value_or(QStringLiteral("Unknown Device"));
    const QString deviceType = reported("deviceType").value_or(QStringLiteral("Unknown"));
    // The address is what the registry knows about the socket; an address given in the frame is
    // not read.
    const auto address = c_.registry.getConnectionIp(connection);
    const auto existing = c_.registry.getDeviceInfo(deviceId);
    const bool approved = isConnectionApproved();

    if (restricted) {
        restrictedId_ = deviceId;
        const bool proven = identityProven_;
        const bool legacy = isLegacyTrustRecord(deviceId);
        const bool disabled = verificationDisabled_;
        const bool codeVerified = codeVerified_;
        // A proof or a right code is enough. Switched-off verification is enough only for a record
        // without a signing key: with a pinned signing key and no proof this is false, and the
        // connection stays locked but unauthorised.
        const bool mayAuthorize = proven || codeVerified || (disabled && legacy);
        // A record is created only when there is none, and it is validated only if the connection
        // may be authorised. An existing one keeps its name and address, because the peer has not
        // shown that it is this device.
        if (!existing) {
            c_.registry.updateDeviceInfoUntrustedDisplay(deviceId,
                DeviceModel(deviceId, name, deviceType, address.value_or(QString()), 0, address.value_or(QString()),
                    std::nullopt, isWebDevice, mayAuthorize));
        } else {
            logger_.warning(QStringLiteral("🔒 SECURITY(H-3): 连接 ") + connectionId + QStringLiteral(" 受限收编 ")
                + deviceId + QStringLiteral("，保留原有设备条目不改写（原名=") + existing->name()
                + QStringLiteral("，自报名=") + name + QStringLiteral("）"));
        }
        // Done even when nothing is authorised. It holds the connection to this id, and
        // deviceRecord() finds the record through the lock if the code is accepted later.
        lockIdentity(deviceId);
        if (mayAuthorize) {
            // Only a connection that may speak for the device is mapped to it: the registry cancels
            // a device's transfers whenever a connection mapped to it ends.
            c_.registry.updateDeviceMapping(connectionId, deviceId);
            c_.registry.registerDeviceConnection(deviceId, connection);
            const QString source = proven ? QStringLiteral("identity_proven")
                                          : (codeVerified ? QStringLiteral("verification_code_late_device_info")
                                                          : QStringLiteral("verification_disabled_legacy"));
            markConnectionAuthorized(connectionId, deviceId, source);
            logger_.info(QStringLiteral("受限收编的连接已授权: ") + connectionId + QStringLiteral(" -> ") + deviceId);
            pinTrustIfCodeVerified();
        } else {
            logger_.warning(QStringLiteral("🔒 SECURITY(R4): 连接 ") + connectionId + QStringLiteral(" 认领已信任设备 ")
                + deviceId + QStringLiteral(" 却未证明持有 —— 不挂进扇出表（关掉连接验证也不放行）"));
        }
        return;
    }

    // Approval and a proof made for this very id are equally good. A proof for another id does not
    // help here.
    const bool speaksForDevice = approved || provenId_ == deviceId;
    if (existing && !speaksForDevice && (existing->isValidated() || existing->accountVerified())) {
        // An admitted device's record changes only through a connection admitted for it; an
        // unadmitted one that reports the same id is held to its own identity and waits.
        logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 连接 ") + connectionId
            + QStringLiteral(" 尚未获准代表已验证设备 ") + deviceId
            + QStringLiteral(" —— 不改写其设备条目、不挂进扇出表"));
        lockIdentity(deviceId);
        // The user may be looking at a code request for this connection, so it still gets the
        // reported details although the stored record is left alone.
        handPendingRequestDeviceInfo(connectionId, name, deviceType, isWebDevice, platform);
        return;
    }

    std::optional<DeviceModel> record;
    if (!existing) {
        record = DeviceModel(deviceId, name, deviceType, address.value_or(QString()), 0, address.value_or(QString()),
            std::nullopt, isWebDevice, approved);
        logger_.info(QStringLiteral("Created new device info: ") + deviceId + QStringLiteral(" - ") + name
            + QStringLiteral(" with IP: ") + address.value_or(QString()));
    } else {
        // If the registry has no address for the socket, the last known one stays instead of being
        // emptied.
        const QString ip = address.value_or(existing->ip());
        DeviceModel::Changes changes;
        changes.ip = ip;
        changes.lastSeen = QDateTime::currentDateTime();
        // Validation is only ever raised here. A report over an unapproved connection leaves the
        // flag as it was.
        if (approved)
            changes.isValidated = true;
        if (existing->accountVerified()) {
            // Matters for the warning alone: the changes passed on carry address, time and
            // validation, so the confirmed name and type stay either way. Comparing the sanitised
            // texts avoids a warning when the report differs just by what the sanitiser removes.
            const bool sealed = c_.environment.sanitizeDisplayName(name).value_or(QString()) != existing->name()
                || c_.environment.sanitizeDisplayName(deviceType).value_or(QString()) != existing->deviceType()
                || isWebDevice != existing->isWebDevice();
            record = existing->copyWith(changes);
            if (sealed)
                logger_.warning(QStringLiteral("🔒 SECURITY(F1): 连接 ") + connectionId
                    + QStringLiteral(" 的明文 device_info 想把已确认设备 ") + deviceId
                    + QStringLiteral(" 的展示字段改成 \"") + name + QStringLiteral("\"/") + deviceType
                    + QStringLiteral(" —— 已封存，只更新在线态与 IP（权威展示身份只来自同账号断言的 identity）"));
        } else {
            changes.name = name;
            changes.deviceType = deviceType;
            changes.isWebDevice = isWebDevice;
            record = existing->copyWith(changes);
            logger_.info(QStringLiteral("设备信息已更新（保留验证状态）: ") + deviceId);
        }
    }

    // From here on the connection is tied to the device: lock, mapping, record and device
    // connection, and authorisation after them, so that its callback finds a complete entry in the
    // registry.
    lockIdentity(deviceId);
    c_.registry.updateDeviceMapping(connectionId, deviceId);
    c_.registry.updateDeviceInfo(deviceId, *record);
    c_.registry.registerDeviceConnection(deviceId, connection);
    if (speaksForDevice)
        markConnectionAuthorized(connectionId, deviceId, QStringLiteral("device_info_approved"));
    // Needs the record written above, since it looks it up through the registry. It does its work
    // when the code was accepted before this device_info came.
    pinTrustIfCodeVerified();
    // Takes the values from the record and not from the frame, so for an account-verified device
    // the request shows the confirmed name and not the reported one.
    handPendingRequestDeviceInfo(connectionId, record->name(), record->deviceType(), record->isWebDevice(),
        platform);
    // Devices that are neither validated nor account-verified stay known to the registry alone.
    // Publishing them would list a device that nobody has admitted yet.
    if (!record->isValidated() && !record->accountVerified()) {
        logger_.info(QStringLiteral("设备 ") + deviceId
            + QStringLiteral(" 所在连接尚未验证，device_info 仅更新连接内记录，不写设备发现列表"));
        return;
    }
    if (publishDevice_) {
        Json published = record->toJson();
        published["isConnected"] = true;
        published["isValidated"] = record->isValidated();
        published["lastSeen"] = json::toStd(iso_time::formatLocal(QDateTime::currentDateTime()));
        publishDevice_(published);
    }
    logger_.info(QStringLiteral("Notified discovery service about device update"));
}

// Completes a code request that was issued before the peer described itself. The restricted road
// of applyDeviceInfo does not come here, so a request for a claimed trusted device is not given
// the unproven name.
void ConnectionAdmission::handPendingRequestDeviceInfo(const QString& connectionId, const QString& name,
    const QString& deviceType, bool isWebDevice, const std::optional<QString>& platform)
{
    if (!c_.verification.hasVerificationRequest(connectionId))
        return;
    Json update = Json::object();
    update["name"] = json::toStd(name);
    update["deviceType"] = json::toStd(deviceType);
    update["isWebDevice"] = isWebDevice;
    update["platform"] = json::stringOrNull(platform);
    c_.verification.updateDeviceInfo(connectionId, update);
    logger_.info(QStringLiteral("已把设备信息交给待验证请求: ") + connectionId);
}

// ---------------------------------------------------------------------------------------------
// The code check and what follows it

void ConnectionAdmission::onCodeCheck(const Json& fields)
{
    // The texts are copied out before the coroutine starts, because the frame need not live as
    // long as the check. A missing field becomes an empty text and passes through the same checks
    // as a wrong one.
    const QString code = textOrAbsent(fields, "code").value_or(QString());
    const QString verificationId = textOrAbsent(fields, "verificationId").value_or(QString());
    startDetached(checkCode(code, verificationId), logger_, QStringLiteral("Error processing verification code: "));
}

QCoro::Task<> ConnectionAdmission::checkCode(QString code, QString verificationId)
{
    const auto self = shared_from_this();
    auto* socket = qobject_cast<WebSocketConnection*>(connection_.data());
    try {
        logger_.info(QStringLiteral("处理验证码: verificationId=") + peer_text::forLog(verificationId));
        const auto connectionId = c_.registry.getConnectionId(connection_);
        // A code counts only for the connection that sends it. If "c1" sends a code with
        // verificationId "c2", it is dropped without a reply and is not tried against the request
        // of "c2".
        if (!connectionId || *connectionId != verificationId) {
            logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 丢弃验证码 —— 报文里的 verificationId=") + peer_text::forLog(verificationId)
                + QStringLiteral(" 不是本连接自己的 connectionId=") + connectionId.value_or(QStringLiteral("null")));
            co_return;
        }
        const VerificationResult result = co_await c_.verification.verifyCode(code, verificationId);
        // The check may have waited out a cool-down, during which the connection may have gone.
        if (!connection_)
            co_return;
        socket = qobject_cast<WebSocketConnection*>(connection_.data());
        if (result.success) {
            logger_.info(QStringLiteral("Verification successful for: ") + verificationId);
            // Noted before the device is looked up. If no device_info has arrived yet, the right
            // code is not lost: applyDeviceInfo finds the flag and completes the authorisation.
            markConnectionCodeVerified(verificationId);
            const auto record = deviceRecord();
            if (!record) {
                logger_.warning(QStringLiteral("无法找到设备信息来更新验证状态"));
            } else {
                c_.environment.updateDeviceValidationStatusById(record->id());
                logger_.info(QStringLiteral("设备验证状态已更新: ") + record->id());
                // The record may have been found through the identity lock, which goes without a
                // mapping. The mapping is made up for here, so that the end of this connection is
                // also seen as the end of the device's connection.
                c_.registry.updateDeviceMapping(verificationId, record->id());
                markConnectionAuthorized(
                    verificationId, record->id(), QStringLiteral("verification_code"));
                c_.registry.registerDeviceConnection(record->id(), connection_);
                // Waited for, so that the attempt to store the trust record is over before the
                // peer hears of its success and might reconnect as a trusted device.
                co_await pinTrustFromCodeVerifiedConnection(*record);
            }
            Json info = Json::object();
            info["id"] = json::toStd(c_.environment.serverDeviceIdOrPlaceholder());
            const QString systemName = co_await c_.environment.getSystemDeviceName();
            info["name"] = json::toStd(systemName);
            info["type"] = "Server";
            info["ip"] = "";
            // Pinning and the name lookup were further waits; the socket pointer fetched before
            // them may be stale by now.
            if (!connection_)
                co_return;
            // Two messages follow a right code: the result of the check, and then this server's
            // device_info as on the other roads of admission.
            c_.verification.sendVerificationResponse(socket, true, result.message, info);
            sendVerificationSuccess();
        } else {
            logger_.warning(
                QStringLiteral("Verification failed for: ") + verificationId + QStringLiteral(" - ") + result.message);
            c_.verification.sendVerificationResponse(socket, false, result.message);
            // A wrong code by itself leaves the connection open for another try; the verification
            // service says when it has to end.
            if (result.shouldDisconnect)
                c_.registry.disconnectWithReason(connection_, QStringLiteral("verification_failed"));
        }
    } catch (...) {
        logger_.severe(
            QStringLiteral("Error processing verification code: ") + describeException(std::current_exception()));
        // Sending the error may fail as well, and the inner catch keeps that second failure from
        // leaving the coroutine.
        try {
            if (connection_)
                c_.verification.sendVerificationResponse(
                    socket, false, QStringLiteral("Verification processing error"));
        } catch (...) {
        }
    }
}

// Pinning needs the right code, the device record and the presented key, and these can arrive in
// any order. takeKeys and applyDeviceInfo therefore both call this after storing their part, and
// the one that comes last succeeds.
void ConnectionAdmission::pinTrustIfCodeVerified()
{
    if (!codeVerified_ || trustPinned_)
        return;
    const auto record = deviceRecord();
    if (!record)
        return;
    logger_.info(QStringLiteral("🔓 L-1：验证码先于 device_info 到达，补钉信任库锚点: ") + record->id());
    startDetached(pinTrustFromCodeVerifiedConnection(*record), logger_, QStringLiteral("自动信任失败: "));
}

QCoro::Task<> ConnectionAdmission::pinTrustFromCodeVerifiedConnection(DeviceModel record)
{
    const auto self = shared_from_this();
    // Tested again although pinTrustIfCodeVerified has done so, because checkCode calls this
    // method directly.
    if (!connection_ || trustPinned_)
        co_return;
    const QString presented = presented_keys::encryptionKeyOf(connection_);
    logger_.info(QStringLiteral("开始自动信任: ") + record.id() + QStringLiteral(", 名称=") + record.name()
        + QStringLiteral(", 类型=") + record.deviceType() + QStringLiteral(", 已出示公钥=")
        + boolText(!presented.isEmpty()) + QStringLiteral("（长度 ") + QString::number(presented.size())
        + QStringLiteral("）"));
    // Returns with trustPinned_ still false, so that a handshake arriving later can bring the key
    // and start the pinning once more.
    if (presented.isEmpty()) {
        logger_.warning(QStringLiteral("❌ 本连接未出示过公钥，跳过自动信任: ") + record.id());
        logger_.warning(QStringLiteral("这条连接没有完成加密握手（或握手已被 R3 身份绑定丢弃）"));
        co_return;
    }
    // Set before the wait, because a handshake or device_info arriving while the record is being
    // stored would otherwise start a second pinning. It is not reset when trustDevice returns
    // false.
    trustPinned_ = true;
    // Pins the keys this socket presented, under the source "manual" and without an account id,
    // which sets it apart from the record made by handleAccountAttest.
    const bool trusted = co_await c_.trustStore.trustDevice(record.id(), record.name(), record.deviceType(), presented,
        nonEmpty(presented_keys::signingKeyOf(connection_)), QStringLiteral("manual"), std::nullopt,
        nonEmpty(record.ip()));
    if (trusted)
        logger_.info(QStringLiteral("✅ 设备验证成功后自动信任: ") + record.id() + QStringLiteral("（已信任=")
            + boolText(c_.trustStore.isTrusted(record.id())) + QStringLiteral("）"));
    else
        logger_.warning(QStringLiteral("⚠️ trustDevice()返回false: ") + record.id());
}

// Starts the message and returns without waiting for it, so callers cannot tell from this call
// whether it went out.
void ConnectionAdmission::sendVerificationSuccess()
{
    try {
        startDetached(sendVerificationSuccessSimple(), logger_, QStringLiteral("Failed to send verification success: "));
    } catch (...) {
        logger_.warning(
            QStringLiteral("Failed to send verification success: ") + describeException(std::current_exception()));
    }
}

void ConnectionAdmission::sendJson(const Json& message)
{
    // The JSON goes to the registry without being sealed here. The handshake and refusal messages
    // have to be readable for a peer that does not have our keys yet.
    c_.registry.sendText(connection_, json::dump(message));
}

} // namespace tavlimo
