/*
 * Runs a challenge and response over one connection. prove() sends the challenge and suspends,
 * handleResponse() checks the signature that comes back, and the verdict reaches each waiting
 * prove() through the shared TrustChallengeInfo. A wrong answer, the timer and abandon() settle
 * that same object with false. The step must already be owned by a shared_ptr when prove() is
 * called, because it uses shared_from_this().
 */
#include "app/core/services/web_server/admission/trust_challenge_step.h"

#include "app/core/services/web_server/admission/admission_environment.h"
#include "app/core/services/web_server/admission/admission_trust_store.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/text_presence.h"

#include <QCoroSignal>

#include <stdexcept>

namespace tavlimo {

TrustChallengeStep::TrustChallengeStep(
    AdmissionTrustStore& trustStore, AdmissionEnvironment& environment, Clock& clock, Send send)
    : trustStore_(trustStore)
    , environment_(environment)
    , clock_(clock)
    , send_(std::move(send))
{
}

// pending_ is emptied before the challenge is completed, so code that runs on completion already
// sees no proof in progress.
void TrustChallengeStep::abandon()
{
    if (const auto challenge = std::exchange(pending_, nullptr))
        challenge->complete(false);
}

// Both strings are taken by value because the coroutine outlives the call that started it; self
// likewise keeps the step alive while it is suspended.
QCoro::Task<bool> TrustChallengeStep::prove(QString connectionId, QString claimedId)
{
    const auto self = shared_from_this();
    std::shared_ptr<TrustChallengeInfo> info;
    if (pending_) {
        // A second claim for the same id joins the running challenge. While "A" is being proved, a
        // claim for "B" gets false at once and the proof for "A" goes on.
        if (pending_->deviceId() != claimedId) {
            logger_.warning(QStringLiteral("🔒 SECURITY(H-3): 连接 ") + connectionId + QStringLiteral(" 正在为 ")
                + pending_->deviceId() + QStringLiteral(" 做持有性证明，却又要认领 ") + claimedId
                + QStringLiteral(" —— 拒绝"));
            co_return false;
        }
        info = pending_;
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
        QString senderId = environment_.serverDeviceIdOrPlaceholder();
        // The sender id carries the prefix exactly once: "abc" becomes "server_abc", and
        // "server_abc" stays as it is.
        if (!senderId.startsWith(QLatin1String("server_")))
            senderId = QStringLiteral("server_") + senderId;
        info = std::make_shared<TrustChallengeInfo>(challenge, claimedId);
        // Set before the message is sent, so that a response handled during send_ finds its
        // challenge.
        pending_ = info;
        const std::weak_ptr<TrustChallengeStep> weakSelf = self;
        const std::weak_ptr<TrustChallengeInfo> weak = info;
        // Clears pending_ only if it still holds this challenge, so a newer one is left alone. The
        // captures are weak because a strong pointer to info, held by its own connection, would
        // keep it alive for good.
        QObject::connect(info.get(), &TrustChallengeInfo::completed, info.get(), [weakSelf, weak](bool) {
            const auto step = weakSelf.lock();
            if (step && step->pending_ && step->pending_ == weak.lock())
                step->pending_.reset();
        });
        Json message = Json::object();
        message["type"] = "trust_challenge";
        message["challenge"] = json::toStd(challenge);
        message["senderId"] = json::toStd(senderId);
        message["timestamp"] = json::toStd(iso_time::formatLocal(clock_.now()));
        send_(message);
        // info owns this timer, so the callback holds info weakly to avoid an ownership cycle.
        info->setTimer(clock_.schedule(std::chrono::seconds(10), [weakSelf, connectionId, weak] {
            auto held = weak.lock();
            if (!held || held->isCompleted())
                return;
            if (const auto step = weakSelf.lock())
                step->logger_.info(QStringLiteral("信任设备持有性证明超时: connectionId=") + connectionId);
            held->complete(false);
        }));
    }
    // The challenge may already be settled here, and its signal will not be emitted again;
    // awaiting it would never resume.
    if (auto result = info->result())
        co_return *result;
    const bool outcome = co_await qCoro(info.get(), &TrustChallengeInfo::completed);
    co_return outcome;
}

void TrustChallengeStep::handleResponse(const QString& connectionId, const Json& message)
{
    // This local pointer keeps the challenge alive, since completing it makes the handler set up
    // in prove() reset pending_.
    const auto pending = pending_;
    if (!pending) {
        logger_.warning(QStringLiteral("收到未预期的trust_response: connectionId=") + connectionId);
        return;
    }
    auto field = [&](const char* key) -> std::optional<QString> {
        if (!message.is_object() || !message.contains(key) || message[key].is_null())
            return std::nullopt;
        if (!message[key].is_string())
            throw std::runtime_error(std::string("trust_response \"") + key + "\" is not text");
        return json::toQString(message[key].get<std::string>());
    };
    const std::optional<QString> signature = field("signature");
    const std::optional<QString> challenge = field("challenge");
    // The response must echo the challenge exactly. If "abc" was sent and "abd" comes back, the
    // signature is not checked and the proof fails without a second try.
    if (signature && challenge && *challenge == pending->challenge()) {
        bool result = false;
        try {
            result = trustStore_.verifyDeviceIdentity(pending->deviceId(), *challenge, *signature);
        } catch (...) {
            result = false;
        }
        logger_.info(QStringLiteral("信任设备持有性证明结果: ") + pending->deviceId() + QStringLiteral(" -> ")
            + boolText(result));
        pending->complete(result);
        return;
    }
    logger_.warning(QStringLiteral("trust_response缺少必要字段或challenge不匹配"));
    pending->complete(false);
}

} // namespace tavlimo
