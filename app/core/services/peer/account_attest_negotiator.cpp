/*
 * Lets the two ends of a connection prove their account identities to each other and settles one
 * result. The listener opens with a random challenge; the dialer answers with its own challenge
 * and then its proof; the listener checks that proof before it sends one back. Each proof is tied
 * to both challenges, both signing keys and a direction. Success needs our proof sent and the
 * peer's verified, whichever comes last. The first failure, timeout or disposal settles the result
 * instead, and code that resumes after a wait checks for that before going on.
 */
#include "app/core/services/peer/account_attest_negotiator.h"

#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/device_identity/display_name_sanitizer.h"
#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/uuid.h"

#include <stdexcept>

namespace tavlimo {

namespace {

const QString kRequest = QStringLiteral("account_attest_request");
const QString kResponse = QStringLiteral("account_attest_response");
const QString kFailed = QStringLiteral("account_attest_failed");

// A member that must be text when present; another kind is the peer's malformed message.
std::optional<QString> textIfPresent(const Json& message, const char* key)
{
    const auto it = message.find(key);
    if (it == message.end())
        return std::nullopt;
    if (!it->is_string())
        throw std::invalid_argument(std::string("\"") + key + "\" is not text");
    return json::toQString(it->get<std::string>());
}

// A text the sanitizer rejects becomes empty instead of making the negotiation fail.
QString sanitizedOrEmpty(const QString& text)
{
    return DisplayNameSanitizer::sanitize(text).value_or(QString());
}

} // namespace

// The object must be owned by a shared_ptr, because start uses weak_from_this and handleIncoming
// uses shared_from_this.
std::shared_ptr<AccountAttestNegotiator> AccountAttestNegotiator::create(Setup setup)
{
    return std::shared_ptr<AccountAttestNegotiator>(new AccountAttestNegotiator(std::move(setup)));
}

AccountAttestNegotiator::AccountAttestNegotiator(Setup setup)
    : session_(setup.session),
      dialer_(setup.dialer),
      ownSigningKey_(std::move(setup.ownSigningKey)),
      channelSigningKey_(std::move(setup.channelSigningKey)),
      ownClaim_(std::move(setup.ownClaim)),
      channelDeviceId_(std::move(setup.channelDeviceId)),
      send_(std::move(setup.send)),
      clock_(setup.clock)
{
}

void AccountAttestNegotiator::start()
{
    if (started_)
        return;
    started_ = true;
    // Someone who relays this device's own key exchange back to it would have it prove itself
    // to itself, and trust itself under its own id.
    if (channelSigningKey_ == ownSigningKey_) {
        logger_.severe(QStringLiteral("🔒 SECURITY: 对端出示的是本机自己的签名钥，疑似把本机的连接反射回来"));
        sendFailed(QStringLiteral("reflected"));
        fail(QStringLiteral("reflected"));
        return;
    }
    std::weak_ptr<AccountAttestNegotiator> weak = weak_from_this();
    // One time limit covers the whole exchange and is not renewed by messages. The weak pointer
    // keeps a pending timer from holding the negotiator alive.
    timer_ = clock_.schedule(kTimeLimit, [weak] {
        if (auto self = weak.lock())
            self->fail(QStringLiteral("timeout"));
    });
    // Only the listener speaks first. The dialer holds its challenge back until the listener's has
    // arrived, and onRequest then sends it.
    if (!dialer_)
        sendMyRequest();
}

QCoro::Task<> AccountAttestNegotiator::handleIncoming(Json message)
{
    // Keeps the negotiator alive while the handlers below wait for the session, even if its owner
    // lets go in the meantime.
    const auto self = shared_from_this();
    if (result_.isCompleted())
        co_return;
    try {
        const QString type = json::stringField(message, "type").value_or(QString());
        if (type == kRequest) {
            co_await onRequest(std::move(message));
        } else if (type == kResponse) {
            co_await onResponse(std::move(message));
        } else if (type == kFailed) {
            const auto reason = json::stringField(message, "reason");
            // The prefix marks a failure reported by the other side: "reflected" becomes
            // "peer_reflected", and a missing reason gives "peer_rejected". No failure message is
            // sent in reply, so the two ends cannot bounce failures back and forth.
            fail(QStringLiteral("peer_") + reason.value_or(QStringLiteral("rejected")));
        }
    } catch (...) {
        // Members of the wrong kind, a challenge that is not Base64 and errors thrown by the
        // session or by sending end here and settle the result.
        logger_.warning(QStringLiteral("处理断言消息异常: ") + describeException(std::current_exception()));
        fail(QStringLiteral("exception"));
    }
}

void AccountAttestNegotiator::dispose()
{
    timer_.reset();
    // Whoever waits for the result gets an answer instead of waiting on an object that is finished
    // with.
    if (!result_.isCompleted())
        result_.complete(AttestResult::fail(QStringLiteral("disposed")));
}

QCoro::Task<> AccountAttestNegotiator::onRequest(Json message)
{
    const auto challengeText = textIfPresent(message, "challenge");
    const auto signingKey = textIfPresent(message, "signingKey");
    if (!challengeText || !signingKey) {
        sendFailed(QStringLiteral("bad_request"));
        fail(QStringLiteral("bad_peer_request"));
        co_return;
    }
    if (!boundToChannel(*signingKey))
        co_return;
    const auto challenge = base64::decode(*challengeText);
    if (!challenge)
        throw std::invalid_argument("challenge is not Base64");
    // The first challenge stands. A repeated request is ignored, so it cannot change what the
    // proofs are bound to half-way through.
    if (peerChallenge_)
        co_return;
    peerChallenge_ = *challenge;
    if (dialer_) {
        // Our challenge goes first: the proof that follows binds it, so it is worth nothing on
        // any other connection.
        sendMyRequest();
        co_await respond();
    }
}

QCoro::Task<> AccountAttestNegotiator::respond()
{
    // Needs both challenges and runs once. responding_ covers the wait below: a second response
    // verified in that time would otherwise have another proof issued.
    if (responded_ || responding_ || !peerChallenge_ || ownChallenge_.isEmpty())
        co_return;
    responding_ = true;
    const AttestationContext mine
        = context(dialer_ ? AttestationContext::kDialerToListener : AttestationContext::kListenerToDialer, ownClaim_);
    const std::optional<PeerAttestation> proof = co_await session_.issueAttestation(mine);
    responding_ = false;
    // A timeout, a disposal or a failure from the peer may have settled the result during the
    // wait; a proof sent now would serve nothing.
    if (result_.isCompleted())
        co_return;
    if (!proof) {
        sendFailed(QStringLiteral("cannot_issue"));
        fail(QStringLiteral("cannot_issue"));
        co_return;
    }
    responded_ = true;
    Json response{{"type", json::toStd(kResponse)}};
    const Json body = proof->toJson();
    // The proof's members lie directly beside "type", because onResponse passes the whole message
    // to PeerAttestation::fromJson.
    for (const auto& [key, value] : body.items())
        response[key] = value;
    send_(response);
    // Completes the listener, which has verified the peer by now. The dialer normally still waits
    // for the listener's proof, so for it this does nothing yet.
    maybeComplete();
}

void AccountAttestNegotiator::sendMyRequest()
{
    if (requestSent_)
        return;
    requestSent_ = true;
    // Generated once per negotiation and stored before sending, since respond and onResponse take
    // an empty value to mean that no challenge has gone out.
    ownChallenge_ = uuid::randomBytes(kChallengeBytes);
    send_(Json{{"type", json::toStd(kRequest)},
               {"challenge", json::toStd(base64::encode(ownChallenge_))},
               {"signingKey", json::toStd(ownSigningKey_)}});
}

QCoro::Task<> AccountAttestNegotiator::onResponse(Json message)
{
    std::optional<PeerAttestation> proof = PeerAttestation::fromJson(message);
    if (!proof) {
        sendFailed(QStringLiteral("bad_response"));
        fail(QStringLiteral("bad_peer_response"));
        co_return;
    }
    // A proof can only be checked against both challenges: ours, and the one the peer sent first.
    if (ownChallenge_.isEmpty() || !peerChallenge_) {
        sendFailed(QStringLiteral("unexpected_response"));
        fail(QStringLiteral("unexpected_response"));
        co_return;
    }
    // This check and the next tie the proof to the peer at the other end of this channel. A
    // genuine proof from some other device, passed on by this peer, stops here before the session
    // is asked.
    if (!boundToChannel(proof->signingKey()))
        co_return;
    if (proof->identity().did() != channelDeviceId_) {
        logger_.severe(QStringLiteral("🔒 SECURITY: 断言身份里的 deviceId 与信道身份不符 (claimed=")
                       + proof->identity().did() + QStringLiteral(" expected=") + channelDeviceId_
                       + QStringLiteral(")"));
        sendFailed(QStringLiteral("device_id_channel_unbound"));
        fail(QStringLiteral("device_id_channel_unbound"));
        co_return;
    }
    // The direction is the reverse of the one in respond: a dialer expects listener to dialer. A
    // proof made by this side therefore does not fit the context in which the peer's is checked.
    const AttestationContext theirs = context(
        dialer_ ? AttestationContext::kListenerToDialer : AttestationContext::kDialerToListener, proof->identity());
    const AttestResult verified = co_await session_.verifyAttestation(*proof, theirs);
    if (result_.isCompleted())
        co_return;
    if (!verified.isOk()) {
        const QString reason = verified.reason();
        // The peer gets the plain reason and the local result a prefixed one: "expired" goes out
        // as it is and is kept as "verify_expired". An empty reason is sent as "verify_failed".
        sendFailed(reason.isEmpty() ? QStringLiteral("verify_failed") : reason);
        fail(QStringLiteral("verify_") + reason);
        co_return;
    }
    peerVerified_ = true;
    const DeviceIdentityClaim& claim = *verified.claim();
    verifiedPeerClaim_ = DeviceIdentityClaim(claim.did(), sanitizedOrEmpty(claim.dn()), sanitizedOrEmpty(claim.dt()));
    // The listener gives its own proof only now, so a dialer that fails verification never
    // receives one.
    if (!dialer_)
        co_await respond();
    // This is where the dialer usually finishes. For the listener, respond has normally completed
    // the result already and the call returns at once.
    maybeComplete();
}

void AccountAttestNegotiator::maybeComplete()
{
    // Both halves are required: a verified peer that has not yet been sent our proof is not a
    // success. The claim read below is set together with peerVerified_, with no suspension between
    // them.
    if (!peerVerified_ || !responded_ || result_.isCompleted())
        return;
    timer_.reset();
    result_.complete(AttestResult::ok(*verifiedPeerClaim_));
}

void AccountAttestNegotiator::fail(const QString& reason)
{
    // The first outcome wins, so a late timeout or a second error cannot overwrite it.
    if (result_.isCompleted())
        return;
    timer_.reset();
    logger_.info(QStringLiteral("账号断言失败: ") + reason);
    result_.complete(AttestResult::fail(reason));
}

void AccountAttestNegotiator::sendFailed(const QString& code)
{
    // Telling the peer is best effort. An exception from sending is dropped so that the caller
    // still reaches its own fail with the real reason.
    try {
        send_(Json{{"type", json::toStd(kFailed)}, {"reason", json::toStd(code)}});
    } catch (...) {
    }
}

bool AccountAttestNegotiator::boundToChannel(const QString& key)
{
    if (key == channelSigningKey_)
        return true;
    // A mismatch is reported to the peer and settles the result right here, so callers only have
    // to return.
    logger_.severe(QStringLiteral("🔒 SECURITY: 断言签名钥与信道身份不符，疑似中继冒充"));
    sendFailed(QStringLiteral("signing_key_channel_unbound"));
    fail(QStringLiteral("signing_key_channel_unbound"));
    return false;
}

AttestationContext AccountAttestNegotiator::context(const QString& direction, const DeviceIdentityClaim& prover) const
{
    // The peer's challenge must have arrived; both callers check that first. The fields are
    // ordered by role, not by own and peer: if the dialer's challenge is A and the listener's is
    // B, both ends build (A, B), and the keys follow the same order. Otherwise the two sides would
    // describe different contexts for the same proof.
    const QByteArray& peerChallenge = *peerChallenge_;
    return AttestationContext{dialer_ ? ownChallenge_ : peerChallenge,
                              dialer_ ? peerChallenge : ownChallenge_,
                              dialer_ ? ownSigningKey_ : channelSigningKey_,
                              dialer_ ? channelSigningKey_ : ownSigningKey_,
                              direction,
                              prover};
}

} // namespace tavlimo
