#include "app/core/services/web_server/admission/connection_verification_service.h"

#include "app/core/platform/host_platform.h"
#include "app/core/services/verification_dialog_service.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/utils/async_mutex.h"
#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/constant_time.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"

#include <QMetaObject>

#include <QCoroSignal>

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace tavlimo {

namespace {

constexpr qint64 kCodeLifetimeMs = 60000;
constexpr qint64 kRotationCapMs = 180000;
constexpr int kMaxAttempts = 3;
const QString kUnknownServerDevice = QStringLiteral("unknown_server_device");

std::optional<QString> optionalText(const std::optional<Json>& map, const char* key)
{
    if (!map || !map->is_object())
        return std::nullopt;
    return json::stringField(*map, key);
}

} // namespace

struct ConnectionVerificationService::AddressTurn {
    AsyncMutex lock;
    int users = 0;
};

ConnectionVerificationService::ConnectionVerificationService(PeerCrypto& crypto, AdmissionTrustStore& trustStore,
    AdmissionEnvironment& environment, VerificationDialogService& dialog, Clock& clock, QObject* parent)
    : QObject(parent)
    , crypto_(crypto)
    , trustStore_(trustStore)
    , environment_(environment)
    , dialog_(dialog)
    , clock_(clock)
{
    timeoutChecker_ = clock_.schedule(
        std::chrono::seconds(5), [this] { checkForExpiredVerifications(); }, true);
}

ConnectionVerificationService::~ConnectionVerificationService()
{
    // A proof still awaited elsewhere must not time out into a destroyed service.
    for (const auto& challenge : std::as_const(trustChallenges_))
        challenge->setTimer(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Admission roads

QCoro::Task<> ConnectionVerificationService::requestVerification(
    WebSocketConnection* rawChannel, QString connectionId, AddressLookup addressLookup, std::optional<Json> deviceInfo)
{
    QPointer<WebSocketConnection> channel(rawChannel);
    try {
        logger_.info(QStringLiteral("开始处理连接验证请求: ") + connectionId);
        const bool attest = deviceInfo && deviceInfo->is_object() && deviceInfo->contains("attest")
            && (*deviceInfo)["attest"].is_boolean() && (*deviceInfo)["attest"].get<bool>();
        std::optional<QString> claimedId;
        if (deviceInfo && deviceInfo->is_object() && deviceInfo->contains("id") && !(*deviceInfo)["id"].is_null()) {
            if (!(*deviceInfo)["id"].is_string())
                throw std::runtime_error("deviceInfo \"id\" is not text");
            claimedId = json::toQString((*deviceInfo)["id"].get<std::string>());
        }

        std::optional<int> token;
        if (attest && claimedId)
            token = environment_.attestRegister(*claimedId, channel);

        // Awaited into a local: g++ 12 mishandles `!co_await f()`.
        const bool exchanged = co_await performKeyExchange(channel, connectionId);
        if (!exchanged)
            co_return;

        auto remoteAddress = [&]() -> std::optional<QString> {
            return addressLookup && channel ? addressLookup(channel) : std::nullopt;
        };

        if (attest && claimedId) {
            co_await handleAccountAttest(channel, connectionId, *claimedId, token, remoteAddress());
            co_return;
        }

        co_await trustStore_.ensureLoaded();
        const std::optional<QString> deviceType = optionalText(deviceInfo, "deviceType");
        {
            QString line = QStringLiteral("收到设备信息: ") + describeDeviceInfo(deviceInfo)
                + QStringLiteral(", 认领ID=") + claimedId.value_or(QStringLiteral("(无)"));
            if (claimedId)
                line += QStringLiteral(", 已信任=")
                    + (trustStore_.isTrusted(*claimedId) ? QStringLiteral("true") : QStringLiteral("false"))
                    + QStringLiteral(", 已信任设备=") + trustStore_.trustedDeviceIds().join(QStringLiteral(","));
            logger_.info(line);
        }

        if (claimedId && trustStore_.isTrusted(*claimedId)) {
            const bool proven = co_await proveTrustedIdentity(channel, connectionId, *claimedId);
            if (proven) {
                identityProvenConnections_.insert(connectionId);
                markConnectionAuthorized(connectionId, *claimedId, QStringLiteral("trusted_identity_proven"));
                environment_.updateDeviceValidationStatusById(*claimedId);
                environment_.trackConnectionVerifySuccess(deviceType, true);
                co_await trustStore_.updateLastConnected(*claimedId, remoteAddress());
                startDetached(sendVerificationSuccessSimple(channel), logger_, QStringLiteral("发送设备信息失败: "));
                co_return;
            }
            logger_.info(QStringLiteral("已信任设备的持有性证明未通过，改用验证码: ") + *claimedId);
            environment_.trackConnectionVerifyFailed(deviceType, QStringLiteral("trusted_device_challenge_failed"));
        }

        const bool enabled = co_await environment_.connectionVerificationEnabled();
        const bool provenRequired = claimedId && trustStore_.isTrusted(*claimedId) && !isLegacyTrustRecord(*claimedId);

        if (!enabled && provenRequired) {
            logger_.warning(QStringLiteral("🔒 SECURITY(R4): 连接 ") + connectionId + QStringLiteral(" 认领已信任设备 ")
                + *claimedId
                + QStringLiteral(" 却未证明持有私钥，即使「连接验证」已关闭也不放行 —— 回落验证码重新配对"));
        } else if (!enabled) {
            if (!connectionStillCurrent(channel, connectionId)) {
                logger_.warning(QStringLiteral("连接已断开，不再放行: ") + connectionId);
                co_return;
            }
            verificationDisabledConnections_.insert(connectionId);
            if (claimedId) {
                environment_.updateDeviceValidationStatusById(*claimedId);
                markConnectionAuthorized(connectionId, *claimedId, QStringLiteral("verification_disabled"));
            }
            startDetached(sendVerificationSuccessSimple(channel), logger_, QStringLiteral("发送设备信息失败: "));
            co_return;
        }

        if (!connectionStillCurrent(channel, connectionId)) {
            logger_.warning(QStringLiteral("连接在发放验证码之前已关闭，不发验证码: ") + connectionId);
            co_return;
        }
        issueCodeRequest(channel, connectionId, remoteAddress(), deviceInfo, claimedId);
    } catch (...) {
        logger_.severe(QStringLiteral("处理验证请求时出错: ") + describeException(std::current_exception()));
        logger_.warning(QStringLiteral("Verification request setup failed, but not sending error to client"));
    }
}

QCoro::Task<bool> ConnectionVerificationService::performKeyExchange(WebSocketConnection* rawChannel, QString connectionId)
{
    QPointer<WebSocketConnection> channel(rawChannel);
    try {
        const bool keys = co_await crypto_.ensureOwnKeys();
        std::optional<QString> publicKey = crypto_.getPublicKeyPem();
        if (!keys || !publicKey || publicKey->isEmpty()) {
            // Without own keys nothing on this connection could be encrypted or signed; saying so
            // beats a code road whose every later message would fail.
            logger_.warning(QStringLiteral("本机密钥不可用（钥匙串无法读取），拒绝建立加密连接: ") + connectionId);
            refuseWithoutEncryption(channel);
            co_return false;
        }
        const auto raw = base64::decode(*publicKey);
        if (!raw || raw->size() != crypto_box_PUBLICKEYBYTES) {
            logger_.severe(QStringLiteral("本机公钥长度无效: ") + QString::number(raw ? raw->size() : -1));
            refuseWithoutEncryption(channel);
            co_return false;
        }
        const QString deviceId = environment_.serverDeviceId().value_or(kUnknownServerDevice);
        const std::optional<QString> signature = crypto_.signData(connectionId);

        Json handshake = Json::object();
        handshake["type"] = "handshake";
        if (signature)
            handshake["signature"] = json::toStd(*signature);
        handshake["senderId"] = json::toStd(deviceId);
        handshake["publicKey"] = json::toStd(*publicKey);
        handshake["timestamp"] = json::toStd(iso_time::formatLocal(clock_.now()));
        handshake["nonce"] = json::toStd(base64::encode(uuid::randomBytes(16), base64::Alphabet::UrlSafe, true));
        Json metadata = Json::object();
        metadata["deviceId"] = json::toStd(deviceId);
        if (auto fingerprint = crypto_.getPublicKeyFingerprint())
            metadata["publicKeyFingerprint"] = json::toStd(*fingerprint);
        else
            metadata["publicKeyFingerprint"] = nullptr;
        handshake["metadata"] = metadata;
        if (!channel)
            throw std::runtime_error("channel closed");
        sendJson(channel, handshake);
        logger_.info(QStringLiteral("已发送握手消息: ") + connectionId);
        co_return true;
    } catch (...) {
        logger_.severe(QStringLiteral("密钥交换失败: ") + describeException(std::current_exception()));
    }
    co_return false;
}

void ConnectionVerificationService::refuseWithoutEncryption(WebSocketConnection* channel)
{
    if (!channel)
        return;
    Json error = Json::object();
    error["type"] = "error";
    error["code"] = json::toStd(kEncryptionUnavailableCode);
    error["message"] = "This device cannot encrypt right now: its keyring is locked or unavailable";
    error["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
    sendJson(channel, error);
    turnAway(channel, kEncryptionUnavailableCode.toLower());
}

QCoro::Task<> ConnectionVerificationService::handleAccountAttest(WebSocketConnection* rawChannel, QString connectionId,
    QString claimedId, std::optional<int> token, std::optional<QString> remoteAddress)
{
    QPointer<WebSocketConnection> channel(rawChannel);
    if (!token) {
        turnAway(channel, QStringLiteral("account_not_signed_in"));
        co_return;
    }
    AttestResult result;
    try {
        result = co_await environment_.attestAwaitResult(*token);
    } catch (...) {
        result = AttestResult::fail(QStringLiteral("await_exception"));
    }
    if (!result.isOk()) {
        environment_.trackConnectionVerifyFailed(std::nullopt, QStringLiteral("account_attest_failed"));
        environment_.attestClear(*token);
        turnAway(channel, QStringLiteral("account_attest_failed"));
        co_return;
    }
    const QString name = result.claim() ? result.claim()->dn().trimmed() : QString();
    const QString type = result.claim() ? result.claim()->dt().trimmed() : QString();
    const std::optional<QString> encKey
        = presentedEncryptionKeyLookup && channel ? presentedEncryptionKeyLookup(channel) : std::nullopt;
    const std::optional<QString> signKey
        = presentedSigningKeyLookup && channel ? presentedSigningKeyLookup(channel) : std::nullopt;
    if (!encKey)
        logger_.warning(
            QStringLiteral("🔒 SECURITY(L-2): 本连接未出示加密公钥，跳过 account 信任锚点的 pin: ") + claimedId);
    const std::optional<QString> accountId = environment_.signedInAccountId();
    if (encKey) {
        // Named first: g++ 12 destroys a prvalue argument of a coroutine called inside co_await
        // twice (the attested name's text was freed under the trust record).
        QString trustedName = name.isEmpty() ? claimedId : name;
        QString trustedType = type.isEmpty() ? QStringLiteral("Unknown") : type;
        QString source = QStringLiteral("account");
        std::optional<QString> noNickname;
        co_await trustStore_.trustDevice(claimedId, std::move(trustedName), std::move(trustedType), *encKey, signKey,
            std::move(source), accountId, std::move(noNickname));
    }
    if (!isConnectionCurrent || (channel && isConnectionCurrent(channel, connectionId))) {
        environment_.applyConfirmedIdentity(claimedId, type, remoteAddress, name);
        environment_.updateDeviceValidationStatusById(claimedId);
        if (deviceConnectionRegistrar && channel)
            deviceConnectionRegistrar(channel, claimedId);
        markConnectionAuthorized(connectionId, claimedId, QStringLiteral("account_attest"));
        environment_.attestNotifyInbound(claimedId);
        environment_.trackConnectionVerifySuccess(type.isEmpty() ? std::nullopt : std::optional<QString>(type), true);
        logger_.info(QStringLiteral("同账号断言通过，连接已授权: ") + claimedId);
        startDetached(sendVerificationSuccessSimple(channel), logger_, QStringLiteral("发送设备信息失败: "));
        environment_.attestClear(*token);
        co_return;
    }
    logger_.warning(QStringLiteral("同账号断言完成时连接已断开，只保留信任记录: ") + claimedId);
    environment_.attestClear(*token);
}

void ConnectionVerificationService::turnAway(WebSocketConnection* rawChannel, const QString& reason)
{
    QPointer<WebSocketConnection> channel(rawChannel);
    if (!channel)
        return;
    Json message = Json::object();
    message["type"] = "disconnect";
    message["reason"] = json::toStd(reason);
    message["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
    sendJson(channel, message);
    closeTimers_.erase(std::remove_if(closeTimers_.begin(), closeTimers_.end(),
                           [](const auto& timer) { return !timer || !timer->isActive(); }),
        closeTimers_.end());
    closeTimers_.push_back(clock_.schedule(std::chrono::milliseconds(100), [channel] {
        if (channel)
            channel->close();
    }));
}

bool ConnectionVerificationService::connectionStillCurrent(WebSocketConnection* channel, const QString& connectionId) const
{
    if (!isConnectionCurrent)
        return true;
    return channel && isConnectionCurrent(channel, connectionId);
}

// ---------------------------------------------------------------------------------------------
// Authorisation record

void ConnectionVerificationService::markConnectionAuthorized(
    const QString& connectionId, const QString& deviceId, const QString& source)
{
    if (deviceId.isEmpty())
        return;
    const auto previous = authorizedDeviceIds_.constFind(connectionId);
    if (previous == authorizedDeviceIds_.constEnd()) {
        authorizedDeviceIds_.insert(connectionId, deviceId);
        logger_.info(QStringLiteral("🔓 L-1：连接 ") + connectionId + QStringLiteral(" 已授权代表 ") + deviceId
            + QStringLiteral("（来源=") + source + QStringLiteral("）"));
    } else if (*previous != deviceId) {
        const QString old = *previous;
        authorizedDeviceIds_.insert(connectionId, deviceId);
        logger_.warning(QStringLiteral("🔓 L-1：连接 ") + connectionId + QStringLiteral(" 的授权身份由 ") + old
            + QStringLiteral(" 改为 ") + deviceId + QStringLiteral("（来源=") + source + QStringLiteral("）"));
    } else {
        return;
    }
    if (onConnectionAuthorized)
        onConnectionAuthorized(connectionId, deviceId);
}

std::optional<QString> ConnectionVerificationService::authorizedDeviceIdOf(const QString& connectionId) const
{
    const auto it = authorizedDeviceIds_.constFind(connectionId);
    if (it == authorizedDeviceIds_.constEnd())
        return std::nullopt;
    return *it;
}

bool ConnectionVerificationService::isConnectionIdentityProven(const QString& connectionId) const
{
    return identityProvenConnections_.contains(connectionId);
}

bool ConnectionVerificationService::isVerificationDisabledConnection(const QString& connectionId) const
{
    return verificationDisabledConnections_.contains(connectionId);
}

bool ConnectionVerificationService::isConnectionCodeVerified(const QString& connectionId) const
{
    return codeVerifiedConnections_.contains(connectionId);
}

bool ConnectionVerificationService::isConnectionApproved(const QString& connectionId) const
{
    return isConnectionIdentityProven(connectionId) || isVerificationDisabledConnection(connectionId)
        || isConnectionCodeVerified(connectionId);
}

bool ConnectionVerificationService::isLegacyTrustRecord(const QString& deviceId) const
{
    const auto keys = trustStore_.pinnedKeysOf(deviceId);
    return !keys || keys->signingPublicKey.isEmpty();
}

QString ConnectionVerificationService::serverDeviceIdOrPlaceholder() const
{
    return environment_.serverDeviceId().value_or(kUnknownServerDevice);
}

// ---------------------------------------------------------------------------------------------
// "device_info" answer

QCoro::Task<> ConnectionVerificationService::sendVerificationSuccess(
    WebSocketConnection* rawChannel, QString deviceId, std::optional<QString> address, std::optional<int> port)
{
    QPointer<WebSocketConnection> channel(rawChannel);
    try {
        const QString name = co_await environment_.getSystemDeviceName();
        Json info = Json::object();
        info["type"] = "device_info";
        info["id"] = json::toStd(deviceId);
        info["name"] = json::toStd(name);
        // This machine's platform: peers show it as the device's type.
        info["deviceType"] = json::toStd(HostPlatform::current().deviceType());
        info["isConnected"] = true;
        info["timestamp"] = json::toStd(iso_time::formatLocal(clock_.now()));
        info["address"] = json::stringOrNull(address);
        info["port"] = port ? Json(*port) : Json(nullptr);
        info["senderId"] = json::toStd(deviceId);
        info["isWebDevice"] = false;
        if (!channel)
            throw std::runtime_error("channel closed");
        sendJson(channel, info);
        logger_.info(QStringLiteral("已发送本机 device_info: ") + deviceId);
    } catch (...) {
        logger_.warning(QStringLiteral("发送 device_info 失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> ConnectionVerificationService::sendVerificationSuccessSimple(WebSocketConnection* channel)
{
    return sendVerificationSuccess(channel, serverDeviceIdOrPlaceholder(), std::nullopt, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Per-connection bookkeeping

void ConnectionVerificationService::cleanupVerificationForConnection(const QString& connectionId)
{
    identityProvenConnections_.remove(connectionId);
    verificationDisabledConnections_.remove(connectionId);
    codeVerifiedConnections_.remove(connectionId);
    authorizedDeviceIds_.remove(connectionId);
    if (auto challenge = trustChallenges_.take(connectionId))
        challenge->complete(false);
    if (!hasVerificationRequest(connectionId))
        return;
    logger_.info(QStringLiteral("连接结束，移除待验证请求: ") + connectionId);
    removeRequest(connectionId);
    if (pendingVerifications_.empty()) {
        dialogCode_.reset();
        dialog_.closeVerificationDialog();
        forgetCode();
    } else {
        handDialogCurrentList();
    }
}

void ConnectionVerificationService::dispose()
{
    timeoutChecker_.reset();
    identityProvenConnections_.clear();
    verificationDisabledConnections_.clear();
    codeVerifiedConnections_.clear();
    authorizedDeviceIds_.clear();
    dialogCode_.reset();
    trustChallenges_.clear();
    pendingVerifications_.clear();
    forgetCode();
    addressCoolDownUntil_.clear();
    addressTurns_.clear();
    checksInFlight_.clear();
}

// ---------------------------------------------------------------------------------------------
// Code road

QString ConnectionVerificationService::generateVerificationCode() const
{
    QString code;
    for (int i = 0; i < 6; ++i)
        code += QChar(u'0' + static_cast<char16_t>(randombytes_uniform(10)));
    return code;
}

void ConnectionVerificationService::issueCodeRequest(WebSocketConnection* channel, const QString& connectionId,
    const std::optional<QString>& address, const std::optional<Json>& deviceInfo,
    const std::optional<QString>& claimedId)
{
    const qint64 now = clock_.nowMs();
    bool fresh = false;
    if (currentCode_ && codeIssuedAt_ && now - *codeIssuedAt_ <= kCodeLifetimeMs) {
        fresh = false;
    } else {
        rotateVerificationCode(now);
        fresh = true;
    }
    const std::optional<QString> shown = VerificationRequest::shownNameOf(deviceInfo);
    bool matchesNamed = false;
    if (shown && address) {
        for (const auto& [id, request] : pendingVerifications_) {
            if (!request.anonymous && request.ip == address
                && VerificationRequest::shownNameOf(request.deviceInfo) == shown) {
                matchesNamed = true;
                break;
            }
        }
    }
    const bool anonymous = !shown ? true : (fresh ? false : !matchesNamed);

    VerificationRequest request;
    request.code = *currentCode_;
    request.verificationId = connectionId;
    request.codeIssuedAt = *codeIssuedAt_;
    request.createdAt = *codeIssuedAt_;
    request.ip = address;
    request.deviceInfo = deviceInfo;
    request.deviceId = claimedId;
    request.deviceType = optionalText(deviceInfo, "deviceType").value_or(QStringLiteral("Unknown"));
    request.anonymous = anonymous;
    request.shortLabel = environment_.shortId(connectionId);
    removeRequest(connectionId);
    pendingVerifications_.emplace_back(connectionId, request);

    Json required = Json::object();
    required["type"] = "verification_required";
    required["protocolVersion"] = "1.0";
    required["message"] = "请输入验证码以连接到此设备";
    required["verificationId"] = json::toStd(connectionId);
    required["codeLength"] = 6;
    required["timeout"] = 60000;
    required["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
    sendJson(channel, required);
    logger_.info(QStringLiteral("已发送 verification_required: ") + connectionId);

    runSoon([this, fresh] {
        if (!currentCode_)
            return;
        if (fresh) {
            showVerificationDialog(*currentCode_);
        } else if (!dialog_.isDialogShown()) {
            logger_.info(QStringLiteral("弹窗此前未成功展示，本次补弹"));
            showVerificationDialog(*currentCode_);
        } else {
            refreshDialog();
        }
    });
}

void ConnectionVerificationService::rotateVerificationCode(qint64 now)
{
    const QString code = generateVerificationCode();
    QStringList dropped;
    std::vector<std::pair<QString, VerificationRequest>> kept;
    for (auto& [id, request] : pendingVerifications_) {
        if (now - request.createdAt > kRotationCapMs) {
            dropped << id;
            continue;
        }
        VerificationRequest copy = request;
        copy.code = code;
        copy.codeIssuedAt = now;
        kept.emplace_back(id, copy);
    }
    pendingVerifications_ = std::move(kept);
    if (!dropped.isEmpty()) {
        logger_.info(QStringLiteral("验证码轮换：超过3分钟上限的待验证连接数: ") + QString::number(dropped.size()));
        if (onConnectionsRejected)
            onConnectionsRejected(dropped);
    }
    currentCode_ = code;
    codeIssuedAt_ = now;
    currentCodeFailures_ = 0;
}

void ConnectionVerificationService::checkForExpiredVerifications()
{
    if (pendingVerifications_.empty())
        return;
    const qint64 now = clock_.nowMs();
    QStringList expired;
    for (const auto& [id, request] : pendingVerifications_) {
        if (now - request.codeIssuedAt > kCodeLifetimeMs) {
            logger_.info(QStringLiteral("验证请求已过期: ") + id);
            expired << id;
        }
    }
    if (expired.isEmpty())
        return;
    logger_.info(QStringLiteral("清理过期验证请求数: ") + QString::number(expired.size()));
    for (const QString& id : expired)
        removeRequest(id);
    if (onConnectionsRejected)
        onConnectionsRejected(expired);
    checkAndCloseVerificationDialog();
}

void ConnectionVerificationService::checkAndCloseVerificationDialog()
{
    if (pendingVerifications_.empty()) {
        logger_.info(QStringLiteral("没有待验证的连接，关闭验证码对话框"));
        dialogCode_.reset();
        dialog_.closeVerificationDialog();
        forgetCode();
        return;
    }
    logger_.info(QStringLiteral("仍有待验证连接: ") + QString::number(pendingVerifications_.size()));
    handDialogCurrentList();
}

void ConnectionVerificationService::showVerificationDialog(const QString& code)
{
    const QList<VerificationRequest> list = pendingRequests();
    for (const auto& request : list)
        logger_.info(QStringLiteral("待验证设备: ") + request.deviceName() + QStringLiteral(", IP: ")
            + request.ip.value_or(QStringLiteral("(无)")) + QStringLiteral(", 设备信息: ")
            + describeDeviceInfo(request.deviceInfo));
    if (dialogCode_ == code && dialog_.isDialogShown()) {
        refreshDialog();
        return;
    }
    if (dialogCode_) {
        logger_.info(QStringLiteral("验证码已轮换，先关闭旧对话框再展示新的"));
        dialog_.closeVerificationDialog();
    }
    dialogCode_ = code;
    dialog_.showVerificationDialog(
        [this] { rejectAllPendingVerifications(); }, static_cast<int>(pendingVerifications_.size()), list, code);
}

void ConnectionVerificationService::refreshDialog()
{
    dialog_.updatePendingDevices(pendingRequests());
    dialog_.updatePendingConnectionsCount(static_cast<int>(pendingVerifications_.size()));
}

void ConnectionVerificationService::handDialogCurrentList() { refreshDialog(); }

QList<VerificationRequest> ConnectionVerificationService::pendingRequests() const
{
    QList<VerificationRequest> list;
    for (const auto& [id, request] : pendingVerifications_)
        if (request.status == QLatin1String("pending"))
            list << request;
    return list;
}

std::optional<VerificationRequest> ConnectionVerificationService::verificationRequestOf(
    const QString& connectionId) const
{
    for (const auto& [id, request] : pendingVerifications_)
        if (id == connectionId)
            return request;
    return std::nullopt;
}

bool ConnectionVerificationService::hasVerificationRequest(const QString& connectionId) const
{
    return verificationRequestOf(connectionId).has_value();
}

void ConnectionVerificationService::removeRequest(const QString& connectionId)
{
    pendingVerifications_.erase(std::remove_if(pendingVerifications_.begin(), pendingVerifications_.end(),
                                    [&](const auto& entry) { return entry.first == connectionId; }),
        pendingVerifications_.end());
}

void ConnectionVerificationService::forgetCode()
{
    currentCode_.reset();
    codeIssuedAt_.reset();
    currentCodeFailures_ = 0;
}

QCoro::Task<VerificationResult> ConnectionVerificationService::verifyCode(QString typedCode, QString connectionId)
{
    const std::optional<VerificationRequest> request = verificationRequestOf(connectionId);
    if (!request || !request->ip)
        co_return compareCode(typedCode, connectionId);

    // A connection gets at most three codes compared; a code beyond what it has left could never
    // count, and holding it would let one peer queue checks without bound.
    const int inFlight = checksInFlight_.value(connectionId);
    if (inFlight + request->attempts >= kMaxAttempts) {
        logger_.warning(QStringLiteral("验证码提交过于频繁，未比对: ") + connectionId);
        co_return VerificationResult { false, QStringLiteral("验证失败：验证码提交过于频繁"), false };
    }
    checksInFlight_.insert(connectionId, inFlight + 1);
    const QString address = *request->ip;
    std::shared_ptr<AddressTurn>& slot = addressTurns_[address];
    if (!slot)
        slot = std::make_shared<AddressTurn>();
    const std::shared_ptr<AddressTurn> turn = slot;
    ++turn->users;

    QPointer<ConnectionVerificationService> self(this);
    VerificationResult result { false, QStringLiteral("验证失败：无效的验证请求"), false };
    {
        // Codes from one address are compared one at a time, each after the cool-down that a
        // wrong one before it started: the wait only delays the answer, it never refuses it.
        const AsyncMutex::Guard guard = co_await turn->lock.lock();
        const qint64 waitMs = self ? addressCoolDownUntil_.value(address) - clock_.nowMs() : 0;
        if (waitMs > 0) {
            logger_.info(QStringLiteral("该地址仍在冷却期，验证码在冷却结束后比对: ") + connectionId);
            co_await clock_.sleep(std::chrono::milliseconds(waitMs));
        }
        if (self)
            result = compareCode(typedCode, connectionId);
    }
    if (!self)
        co_return result;
    if (--turn->users == 0) {
        const auto it = addressTurns_.find(address);
        if (it != addressTurns_.end() && it->second == turn)
            addressTurns_.erase(it);
    }
    if (const int left = checksInFlight_.value(connectionId) - 1; left > 0)
        checksInFlight_.insert(connectionId, left);
    else
        checksInFlight_.remove(connectionId);
    co_return result;
}

VerificationResult ConnectionVerificationService::compareCode(const QString& typedCode, const QString& connectionId)
{
    auto it = std::find_if(pendingVerifications_.begin(), pendingVerifications_.end(),
        [&](const auto& entry) { return entry.first == connectionId; });
    if (it == pendingVerifications_.end()) {
        logger_.warning(QStringLiteral("验证失败：没有该连接的待验证请求: ") + connectionId);
        return { false, QStringLiteral("验证失败：无效的验证请求"), false };
    }
    const qint64 now = clock_.nowMs();
    if (now - it->second.codeIssuedAt > kCodeLifetimeMs) {
        logger_.warning(QStringLiteral("验证失败：验证码已过期: ") + connectionId);
        environment_.trackConnectionVerifyFailed(it->second.deviceType, QStringLiteral("timeout"));
        removeRequest(connectionId);
        checkAndCloseVerificationDialog();
        return { false, QStringLiteral("验证失败：验证码已过期"), false };
    }
    VerificationRequest& request = it->second;
    request.attempts += 1;
    const int attempts = request.attempts;
    const QString deviceType = request.deviceType;
    const std::optional<QString> address = request.ip;

    if (constant_time::equals(typedCode.toUtf8(), request.code.toUtf8())) {
        logger_.info(QStringLiteral("验证成功：验证码匹配"));
        request.status = QStringLiteral("verified");
        environment_.trackConnectionVerifySuccess(deviceType, false);
        removeRequest(connectionId);
        if (address)
            addressCoolDownUntil_.remove(*address);
        runSoon([this] { handDialogCurrentList(); });
        checkAndCloseVerificationDialog();
        return { true, QStringLiteral("验证成功"), false };
    }

    logger_.warning(QStringLiteral("验证失败：验证码不匹配: ") + connectionId);
    environment_.trackConnectionVerifyFailed(deviceType, QStringLiteral("code_mismatch"), attempts);
    if (address)
        startCoolDown(*address, now);
    currentCodeFailures_ += 1;
    if (attempts >= kMaxAttempts) {
        removeRequest(connectionId);
        if (currentCodeFailures_ >= kCodeFailureBudget)
            spendCodeBudget();
        else
            checkAndCloseVerificationDialog();
        return { false, QStringLiteral("验证失败：验证码不匹配"), true };
    }
    if (currentCodeFailures_ >= kCodeFailureBudget) {
        // This connection gets its negative answer; the others waiting for the spent code are
        // turned away as rotation turns away requests, and the next connection gets a new code.
        removeRequest(connectionId);
        spendCodeBudget();
        return { false, QStringLiteral("验证失败：验证码不匹配"), true };
    }
    return { false, QStringLiteral("验证失败：验证码不匹配"), false };
}

void ConnectionVerificationService::startCoolDown(const QString& address, qint64 now)
{
    // Ended cool-downs go first, so the table holds only addresses that guessed wrong lately.
    for (auto it = addressCoolDownUntil_.begin(); it != addressCoolDownUntil_.end();)
        it = *it <= now ? addressCoolDownUntil_.erase(it) : std::next(it);
    addressCoolDownUntil_.insert(address, now + kAddressCoolDownMs);
}

void ConnectionVerificationService::spendCodeBudget()
{
    QStringList dropped;
    for (const auto& [id, request] : pendingVerifications_)
        dropped << id;
    logger_.warning(QStringLiteral("🔒 SECURITY: 验证码错误次数已达上限，作废当前验证码并拒绝全部待验证连接: ")
        + QString::number(dropped.size()));
    pendingVerifications_.clear();
    dialogCode_.reset();
    dialog_.closeVerificationDialog();
    forgetCode();
    if (!dropped.isEmpty() && onConnectionsRejected)
        onConnectionsRejected(dropped);
}

void ConnectionVerificationService::rejectAllPendingVerifications()
{
    logger_.info(QStringLiteral("用户拒绝全部待验证连接: ") + QString::number(pendingVerifications_.size()));
    QStringList ids;
    for (const auto& [id, request] : pendingVerifications_) {
        environment_.trackConnectionVerifyFailed(request.deviceType, QStringLiteral("user_rejected"));
        ids << id;
    }
    if (!ids.isEmpty() && onConnectionsRejected) {
        logger_.info(QStringLiteral("断开被拒绝的连接"));
        onConnectionsRejected(ids);
    }
    runSoon([this] {
        dialogCode_.reset();
        dialog_.closeVerificationDialog();
        pendingVerifications_.clear();
        forgetCode();
        logger_.info(QStringLiteral("验证状态已清理"));
    });
}

void ConnectionVerificationService::markConnectionCodeVerified(const QString& connectionId)
{
    if (connectionId.isEmpty())
        return;
    if (codeVerifiedConnections_.contains(connectionId))
        return;
    codeVerifiedConnections_.insert(connectionId);
    logger_.info(QStringLiteral("🔓 L-1：连接 ") + connectionId
        + QStringLiteral(" 的验证码已通过（连接级事实，等 device_info 补授权）"));
}

void ConnectionVerificationService::sendVerificationResponse(
    WebSocketConnection* channel, bool success, const QString& message, const std::optional<Json>& deviceInfo)
{
    Json response = Json::object();
    response["type"] = "verification_response";
    response["protocolVersion"] = "1.0";
    response["success"] = success;
    response["message"] = json::toStd(message);
    response["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
    if (success) {
        const Json info = deviceInfo && deviceInfo->is_object() ? *deviceInfo : Json::object();
        auto pick = [&](std::initializer_list<const char*> keys, const QString& fallback) -> Json {
            for (const char* key : keys)
                if (info.contains(key) && !info[key].is_null())
                    return info[key];
            return json::toStd(fallback);
        };
        response["auto_trust"] = true;
        Json out = Json::object();
        out["id"] = info.contains("id") ? info["id"] : Json(nullptr);
        out["name"] = pick({ "name", "deviceName" }, QStringLiteral("Server"));
        out["type"] = pick({ "deviceType" }, QStringLiteral("Server"));
        out["ip"] = pick({ "ip", "address" }, QString());
        response["device_info"] = out;
    }
    if (!channel)
        throw std::runtime_error("channel closed");
    sendJson(channel, response);
}

void ConnectionVerificationService::updatePublicKey(const QString& connectionId, const QString& publicKey)
{
    for (auto& [id, request] : pendingVerifications_) {
        if (id != connectionId)
            continue;
        VerificationRequest copy = request;
        copy.publicKey = publicKey;
        request = copy;
        logger_.info(QStringLiteral("待验证请求已记录客户端公钥（长度 ") + QString::number(publicKey.size())
            + QStringLiteral("）: ") + connectionId);
        return;
    }
}

void ConnectionVerificationService::updateDeviceInfo(const QString& connectionId, const Json& info)
{
    for (auto& [id, request] : pendingVerifications_) {
        if (id != connectionId)
            continue;
        Json newInfo = info.is_object() ? info : Json::object();
        if (const auto shown = VerificationRequest::shownNameOf(request.deviceInfo)) {
            const auto newName = json::stringField(newInfo, "name");
            if (newName && !newName->trimmed().isEmpty() && *newName != *shown)
                logger_.warning(QStringLiteral("拒绝改写已展示的待验证设备名: connectionId=") + connectionId
                    + QStringLiteral(", 已展示=") + *shown + QStringLiteral(", 新报=") + *newName);
            newInfo["name"] = json::toStd(*shown);
            if (request.deviceInfo && request.deviceInfo->contains("isWebDevice"))
                newInfo["isWebDevice"] = (*request.deviceInfo)["isWebDevice"];
        }
        VerificationRequest copy = request;
        if (!copy.deviceId) {
            if (auto reported = json::stringField(newInfo, "id"))
                copy.deviceId = reported;
            else
                copy.deviceId = json::stringField(newInfo, "senderId");
        }
        copy.deviceInfo = newInfo;
        request = copy;
        logger_.info(QStringLiteral("待验证请求的设备信息已更新: ") + connectionId);
        runSoon([this] { handDialogCurrentList(); });
        return;
    }
}

bool ConnectionVerificationService::cancelVerificationRequest(const QString& connectionId)
{
    if (!hasVerificationRequest(connectionId))
        return false;
    removeRequest(connectionId);
    logger_.info(QStringLiteral("撤销待验证请求: ") + connectionId + QStringLiteral("（原因=identity_proven）"));
    checkAndCloseVerificationDialog();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Trust challenge

QCoro::Task<bool> ConnectionVerificationService::proveTrustedIdentity(
    WebSocketConnection* rawChannel, QString connectionId, QString claimedId)
{
    QPointer<WebSocketConnection> channel(rawChannel);
    std::shared_ptr<TrustChallengeInfo> info;
    if (auto pending = trustChallenges_.value(connectionId)) {
        if (pending->deviceId() != claimedId) {
            logger_.warning(QStringLiteral("🔒 SECURITY(H-3): 连接 ") + connectionId + QStringLiteral(" 正在为 ")
                + pending->deviceId() + QStringLiteral(" 做持有性证明，却又要认领 ") + claimedId
                + QStringLiteral(" —— 拒绝"));
            co_return false;
        }
        info = pending;
    } else {
        const auto keys = trustStore_.pinnedKeysOf(claimedId);
        if (!keys || keys->signingPublicKey.isEmpty()) {
            logger_.warning(QStringLiteral("🔒 SECURITY(H-3): ") + claimedId
                + QStringLiteral(" 无钉死签名钥（老信任记录），无从做持有性证明 —— 不放行，回落验证码重新配对"));
            co_return false;
        }
        // A device trusted only as one of the account's holds that trust while it proves the
        // account's membership (the attestation road); its key alone says nothing about whether
        // it is still signed in to the account.
        if (keys->accountOnly) {
            logger_.warning(QStringLiteral("🔒 SECURITY: ") + claimedId
                + QStringLiteral(" 只凭同账号断言获得信任，须重新证明账号成员身份，单凭设备密钥不放行 —— 回落验证码"));
            co_return false;
        }
        const QString challenge = trustStore_.generateChallenge();
        QString senderId = serverDeviceIdOrPlaceholder();
        if (!senderId.startsWith(QLatin1String("server_")))
            senderId = QStringLiteral("server_") + senderId;
        info = std::make_shared<TrustChallengeInfo>(challenge, claimedId);
        trustChallenges_.insert(connectionId, info);
        std::weak_ptr<TrustChallengeInfo> weak = info;
        connect(info.get(), &TrustChallengeInfo::completed, this, [this, connectionId, weak](bool) {
            const auto current = trustChallenges_.value(connectionId);
            if (current && current == weak.lock())
                trustChallenges_.remove(connectionId);
        });
        Json message = Json::object();
        message["type"] = "trust_challenge";
        message["challenge"] = json::toStd(challenge);
        message["senderId"] = json::toStd(senderId);
        message["timestamp"] = json::toStd(iso_time::formatLocal(clock_.now()));
        if (channel)
            sendJson(channel, message);
        info->setTimer(clock_.schedule(std::chrono::seconds(10), [this, connectionId, weak] {
            auto held = weak.lock();
            if (!held || held->isCompleted())
                return;
            logger_.info(QStringLiteral("信任设备持有性证明超时: connectionId=") + connectionId);
            held->complete(false);
        }));
    }
    if (auto result = info->result())
        co_return *result;
    const bool outcome = co_await qCoro(info.get(), &TrustChallengeInfo::completed);
    co_return outcome;
}

void ConnectionVerificationService::handleTrustResponse(const QString& connectionId, const Json& message)
{
    const auto pending = trustChallenges_.value(connectionId);
    if (!pending) {
        logger_.warning(QStringLiteral("收到未预期的trust_response: connectionId=") + connectionId);
        return;
    }
    auto textOrAbsent = [&](const char* key) -> std::optional<QString> {
        if (!message.is_object() || !message.contains(key) || message[key].is_null())
            return std::nullopt;
        if (!message[key].is_string())
            throw std::runtime_error(std::string("trust_response \"") + key + "\" is not text");
        return json::toQString(message[key].get<std::string>());
    };
    const std::optional<QString> signature = textOrAbsent("signature");
    const std::optional<QString> challenge = textOrAbsent("challenge");
    if (signature && challenge && *challenge == pending->challenge()) {
        bool result = false;
        try {
            result = trustStore_.verifyDeviceIdentity(pending->deviceId(), *challenge, *signature);
        } catch (...) {
            result = false;
        }
        logger_.info(QStringLiteral("信任设备持有性证明结果: ") + pending->deviceId() + QStringLiteral(" -> ")
            + (result ? QStringLiteral("true") : QStringLiteral("false")));
        pending->complete(result);
        return;
    }
    logger_.warning(QStringLiteral("trust_response缺少必要字段或challenge不匹配"));
    pending->complete(false);
}

// ---------------------------------------------------------------------------------------------
// Helpers

void ConnectionVerificationService::sendJson(WebSocketConnection* channel, const Json& message)
{
    if (!channel)
        return;
    if (frameWriter)
        frameWriter(channel, json::dumpUtf8(message));
    else
        channel->sendTextMessage(json::dumpUtf8(message));
}

void ConnectionVerificationService::runSoon(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

QString ConnectionVerificationService::describeDeviceInfo(const std::optional<Json>& deviceInfo) const
{
    if (!deviceInfo || !deviceInfo->is_object())
        return QStringLiteral("(无)");
    QStringList parts;
    for (const char* key : { "id", "name", "deviceType", "isWebDevice", "platform" })
        if (deviceInfo->contains(key))
            parts << QString::fromLatin1(key) + QLatin1Char('=') + json::dump((*deviceInfo)[key]);
    return parts.join(QStringLiteral(", "));
}

} // namespace tavlimo
