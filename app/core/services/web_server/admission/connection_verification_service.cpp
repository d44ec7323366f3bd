/*
 * Admits connections by a six-digit code handed to a dialog: requestCode files a pending request
 * under the current code, verifyCode queues a typed answer behind others from the same address,
 * and compareCode settles it. The pending requests share one code, which is replaced when a new
 * request finds it expired and forgotten when no request is left. A wrong code costs the
 * connection an attempt, starts a cool-down for its address and counts against the code itself.
 * Connections that lose their request through rotation, expiry, a spent code or the user's refusal
 * are reported through onConnectionsRejected.
 */
#include "app/core/services/web_server/admission/connection_verification_service.h"

#include "app/core/services/verification_dialog_service.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/utils/async_mutex.h"
#include "app/core/utils/async.h"
#include "app/core/utils/constant_time.h"
#include "app/core/utils/iso_time.h"

#include <QMetaObject>

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace tavlimo {

namespace {

// The age checks agree on the boundary: a code aged exactly 60000 ms still counts, one aged 60001
// ms does not.
constexpr qint64 kCodeLifetimeMs = 60000;
// Measured from a request's createdAt, which rotation leaves alone, so renewed codes cannot keep a
// request pending for ever.
constexpr qint64 kRotationCapMs = 180000;
constexpr int kMaxAttempts = 3;

} // namespace

// The queue for one address. users counts the checks that wait for the lock or hold it, so the
// last one to finish knows that it may remove the entry from addressTurns_.
struct ConnectionVerificationService::AddressTurn {
    AsyncMutex lock;
    int users = 0;
};

ConnectionVerificationService::ConnectionVerificationService(
    AdmissionEnvironment& environment, VerificationDialogService& dialog, Clock& clock, QObject* parent)
    : QObject(parent)
    , environment_(environment)
    , dialog_(dialog)
    , clock_(clock)
{
    // Expiry is looked for on a five-second timer, so a request can stay in the list for a while
    // after its code ran out. compareCode therefore checks the age itself.
    timeoutChecker_ = clock_.schedule(
        std::chrono::seconds(5), [this] { checkForExpiredVerifications(); }, true);
}

ConnectionVerificationService::~ConnectionVerificationService() = default;

// ---------------------------------------------------------------------------------------------
// Per-connection bookkeeping

void ConnectionVerificationService::cleanupVerificationForConnection(const QString& connectionId)
{
    // Without a request there is nothing to undo, and the dialog and code that other connections
    // are waiting on stay untouched.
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
    // The timer goes first, then the state it works on. A verifyCode call still waiting holds its
    // own reference to its AddressTurn, so clearing the table does not destroy the lock under it;
    // when it resumes, compareCode finds no request and answers with a failure.
    timeoutChecker_.reset();
    dialogCode_.reset();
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
    // Each digit is drawn evenly from 0 to 9, so a code may begin with zeros. It must stay text:
    // "004217" as a number would lose two digits.
    for (int i = 0; i < 6; ++i)
        code += QChar(u'0' + static_cast<char16_t>(randombytes_uniform(10)));
    return code;
}

// Files or replaces the connection's request under the current code, tells the peer to type it,
// and queues the dialog update. A code that is still valid is shared with the newcomer, who gets
// only the time it has left: joining a code 50 seconds old leaves 10 seconds.
void ConnectionVerificationService::requestCode(WebSocketConnection* channel, const QString& connectionId,
    const std::optional<QString>& address, const std::optional<Json>& deviceInfo,
    const std::optional<QString>& claimedId)
{
    const qint64 now = clock_.nowMs();
    bool fresh = false;
    // Both values are needed, since forgetCode clears them together. After this branch
    // currentCode_ and codeIssuedAt_ are set, which the dereferences below depend on.
    if (currentCode_ && codeIssuedAt_ && now - *codeIssuedAt_ <= kCodeLifetimeMs) {
        fresh = false;
    } else {
        rotateVerificationCode(now);
        fresh = true;
    }
    const std::optional<QString> shown = VerificationRequest::shownNameOf(deviceInfo);
    bool matchesNamed = false;
    // Looks for a named request with the same address and the same shown name. This runs before
    // the connection's old request is removed, so a connection that asks again can match its own
    // earlier entry.
    if (shown && address) {
        for (const auto& [id, request] : pendingVerifications_) {
            if (!request.anonymous && request.ip == address
                && VerificationRequest::shownNameOf(request.deviceInfo) == shown) {
                matchesNamed = true;
                break;
            }
        }
    }
    // A request without a name is anonymous. A named one keeps its name if it caused a new code,
    // or if it matches a named request found above; a different name arriving under a code already
    // in use is marked anonymous.
    const bool anonymous = !shown ? true : (fresh ? false : !matchesNamed);

    VerificationRequest request;
    request.code = *currentCode_;
    request.verificationId = connectionId;
    request.codeIssuedAt = *codeIssuedAt_;
    // Takes the issue time of the code and not the arrival time, so the three-minute cap also
    // counts the time before this connection joined.
    request.createdAt = *codeIssuedAt_;
    request.ip = address;
    request.deviceInfo = deviceInfo;
    request.deviceId = claimedId;
    const auto deviceType = deviceInfo && deviceInfo->is_object() ? json::stringField(*deviceInfo, "deviceType") : std::nullopt;
    request.deviceType = deviceType.value_or(QStringLiteral("Unknown"));
    request.anonymous = anonymous;
    request.shortLabel = environment_.shortId(connectionId);
    // Removing first keeps one entry per connection id; the lookups stop at the first match and
    // would miss a second one.
    removeRequest(connectionId);
    pendingVerifications_.emplace_back(connectionId, request);

    Json required = Json::object();
    required["type"] = "verification_required";
    required["protocolVersion"] = "1.0";
    required["message"] = "请输入验证码以连接到此设备";
    required["verificationId"] = json::toStd(connectionId);
    // Length and timeout are written out here and must agree with the loop in
    // generateVerificationCode and with kCodeLifetimeMs.
    required["codeLength"] = 6;
    required["timeout"] = 60000;
    required["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
    sendJson(channel, required);
    logger_.info(QStringLiteral("已发送 verification_required: ") + connectionId);

    runSoon([this, fresh] {
        // By the time this queued work runs, the request may have ended and the code been
        // forgotten, so the code is read again and not captured.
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

// Gives the waiting requests a new code and a new issue time but keeps their createdAt and
// attempts. A request created at 0 s survives rotations at 62 s and 124 s; at 185 s it is past the
// 180 s cap, so it is dropped and reported.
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
    // The list is replaced before the callback runs, so a callback that asks about a dropped
    // connection finds no request for it.
    pendingVerifications_ = std::move(kept);
    if (!dropped.isEmpty()) {
        logger_.info(QStringLiteral("验证码轮换：超过3分钟上限的待验证连接数: ") + QString::number(dropped.size()));
        if (onConnectionsRejected)
            onConnectionsRejected(dropped);
    }
    currentCode_ = code;
    codeIssuedAt_ = now;
    // Failures are counted per code, so the new code starts with its full budget.
    currentCodeFailures_ = 0;
}

void ConnectionVerificationService::checkForExpiredVerifications()
{
    if (pendingVerifications_.empty())
        return;
    const qint64 now = clock_.nowMs();
    // The ids are gathered first because removeRequest erases from the vector this loop walks
    // over.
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

// Called after requests were removed. When none is left, the dialog closes and the code is
// forgotten, so the next connection gets a new one; otherwise the dialog only receives the shorter
// list.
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
            + VerificationRequest::describe(request.deviceInfo));
    // The same code in an open dialog needs only new contents. If the dialog is not shown, or the
    // code has changed, it is opened again below.
    if (dialogCode_ == code && dialog_.isDialogShown()) {
        refreshDialog();
        return;
    }
    // dialogCode_ remembers the code last handed to the dialog, so a value here means an earlier
    // dialog must be closed before the next one opens.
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

// Returns a copy, which stays valid when the list changes; compareCode searches the list itself
// because it has to change the entry.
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

// Code, issue time and failure count belong together: a count left behind would be charged to the
// next code.
void ConnectionVerificationService::forgetCode()
{
    currentCode_.reset();
    codeIssuedAt_.reset();
    currentCodeFailures_ = 0;
}

// Limits and orders the checks, then leaves the verdict to compareCode. The arguments are taken by
// value because the coroutine outlives the call that started it. Without a request or an address
// there is nothing to queue on, so the comparison runs at once.
QCoro::Task<VerificationResult> ConnectionVerificationService::verifyCode(QString typedCode, QString connectionId)
{
    const std::optional<VerificationRequest> request = verificationRequestOf(connectionId);
    if (!request || !request->ip)
        co_return compareCode(typedCode, connectionId);

    // A connection gets at most three codes compared; a code beyond what it has left could never
    // count, and holding it would let one peer queue checks without bound.
    const int inFlight = checksInFlight_.value(connectionId);
    // Checks still waiting have not raised attempts yet, so both are added. With one wrong code
    // counted and two checks waiting, 2 + 1 reaches 3 and a further code is refused without being
    // compared.
    if (inFlight + request->attempts >= kMaxAttempts) {
        logger_.warning(QStringLiteral("验证码提交过于频繁，未比对: ") + connectionId);
        co_return VerificationResult { false, QStringLiteral("验证失败：验证码提交过于频繁"), false };
    }
    checksInFlight_.insert(connectionId, inFlight + 1);
    const QString address = *request->ip;
    std::shared_ptr<AddressTurn>& slot = addressTurns_[address];
    if (!slot)
        slot = std::make_shared<AddressTurn>();
    // The shared pointer is copied before the first suspension, because the slot in the table may
    // be gone when the coroutine resumes.
    const std::shared_ptr<AddressTurn> turn = slot;
    ++turn->users;

    // The service may be destroyed while the coroutine is suspended, so members are used after
    // each wait only if this pointer still holds. Otherwise the prepared failure is returned.
    QPointer<ConnectionVerificationService> self(this);
    VerificationResult result { false, QStringLiteral("验证失败：无效的验证请求"), false };
    {
        // Codes from one address are compared one at a time, each after the cool-down that a
        // wrong one before it started: the wait only delays the answer, it never refuses it.
        const AsyncMutex::Guard guard = co_await turn->lock.lock();
        // An address without an entry yields 0, so the difference is negative and nothing waits.
        // With a cool-down ending at 10000 and the clock at 7500 the check sleeps 2500 ms. It
        // keeps the lock meanwhile, so the next check reads the cool-down only after this
        // comparison has possibly renewed it.
        const qint64 waitMs = self ? addressCoolDownUntil_.value(address) - clock_.nowMs() : 0;
        if (waitMs > 0) {
            logger_.info(QStringLiteral("该地址仍在冷却期，验证码在冷却结束后比对: ") + connectionId);
            co_await clock_.sleep(std::chrono::milliseconds(waitMs));
        }
        // The request is looked up afresh after the wait: it may have been removed, or have
        // received a new code by rotation, and the typed code is compared with what it holds now.
        if (self)
            result = compareCode(typedCode, connectionId);
    }
    if (!self)
        co_return result;
    if (--turn->users == 0) {
        const auto it = addressTurns_.find(address);
        // dispose may have cleared the table and a later check may have created another turn for
        // this address; only the entry this check belongs to is erased.
        if (it != addressTurns_.end() && it->second == turn)
            addressTurns_.erase(it);
    }
    // After dispose the count is missing and reads as 0, which gives -1 here and takes the
    // removing branch.
    if (const int left = checksInFlight_.value(connectionId) - 1; left > 0)
        checksInFlight_.insert(connectionId, left);
    else
        checksInFlight_.remove(connectionId);
    co_return result;
}

// Settles one typed code against the pending request. The last field of the result is true only
// for a wrong code that also ended the request, either by the third attempt or by the spent
// budget.
VerificationResult ConnectionVerificationService::compareCode(const QString& typedCode, const QString& connectionId)
{
    auto it = std::find_if(pendingVerifications_.begin(), pendingVerifications_.end(),
        [&](const auto& entry) { return entry.first == connectionId; });
    if (it == pendingVerifications_.end()) {
        logger_.warning(QStringLiteral("验证失败：没有该连接的待验证请求: ") + connectionId);
        return { false, QStringLiteral("验证失败：无效的验证请求"), false };
    }
    const qint64 now = clock_.nowMs();
    // An expired code is turned down before attempts is raised, so it costs neither an attempt nor
    // a cool-down.
    if (now - it->second.codeIssuedAt > kCodeLifetimeMs) {
        logger_.warning(QStringLiteral("验证失败：验证码已过期: ") + connectionId);
        environment_.trackConnectionVerifyFailed(it->second.deviceType, QStringLiteral("timeout"));
        removeRequest(connectionId);
        checkAndCloseVerificationDialog();
        return { false, QStringLiteral("验证失败：验证码已过期"), false };
    }
    VerificationRequest& request = it->second;
    request.attempts += 1;
    // These values are copied because removeRequest below destroys the entry that request refers
    // to.
    const int attempts = request.attempts;
    const QString deviceType = request.deviceType;
    const std::optional<QString> address = request.ip;

    // Compared in constant time, so the duration does not tell how many leading digits were right.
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
    // This count covers the wrong codes of all connections sharing the code, while attempts covers
    // one connection.
    currentCodeFailures_ += 1;
    if (attempts >= kMaxAttempts) {
        // Removed before spendCodeBudget gathers its list, so this connection gets the negative
        // answer and is not also reported as rejected.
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

// Ends the current code for everyone waiting on it. The ids are saved first and the state is
// cleared before the callback, so whatever the callback triggers finds no pending request and no
// code.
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

// The dialog's reject callback leads here. The ids are reported while the requests are still
// listed, and closing the dialog is queued so that it happens after the dialog's own call has
// returned.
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

// Sends the verdict, and on success adds auto_trust and a device description drawn from
// deviceInfo. Information that is missing or not an object counts as empty, giving a null id and
// the fallback texts.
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
        // Takes the first key that is present and not null: with name null and deviceName "Desk"
        // the result is "Desk".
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
    // A closed channel is an error here, unlike in sendJson, so the caller learns that the verdict
    // was not delivered.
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

// Replaces the stored device information of a pending request but holds on to what the dialog has
// already presented. The request's deviceType and anonymous mark stay as requestCode set them.
void ConnectionVerificationService::updateDeviceInfo(const QString& connectionId, const Json& info)
{
    for (auto& [id, request] : pendingVerifications_) {
        if (id != connectionId)
            continue;
        Json newInfo = info.is_object() ? info : Json::object();
        // A shown name is fixed: if "Desk" was shown and "Phone" is reported, a warning is logged
        // and "Desk" is stored. Otherwise a peer could change its name while the user decides. An
        // isWebDevice value already stored is kept with it.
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
        // An id already recorded wins over the reported one; only a request without an id takes
        // "id", or "senderId" when that is absent.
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

// Withdraws a request that no longer needs a code. The result tells whether there was one, and the
// dialog and code are touched only in that case.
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
// Helpers

void ConnectionVerificationService::sendJson(WebSocketConnection* channel, const Json& message)
{
    // A null channel is passed over silently, so requestCode still files its request and updates
    // the dialog.
    if (!channel)
        return;
    if (frameWriter)
        frameWriter(channel, json::dumpUtf8(message));
    else
        channel->sendTextMessage(json::dumpUtf8(message));
}

// Posts the work to this object's event queue: it runs after the current call has returned, and is
// discarded if the object is destroyed first, which the lambdas capturing this depend on.
void ConnectionVerificationService::runSoon(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

} // namespace tavlimo
