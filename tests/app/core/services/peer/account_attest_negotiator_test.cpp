// Two negotiators back to back over devices signed in to the local account service: the whole
// exchange, another account's proof, a channel handed back to its own device, and what each side
// answers to requests and proofs that arrive early, late, twice or bound to another channel.
#include "app/core/services/peer/account_attest_negotiator.h"

#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"
#include "tests/support/account_device.h"
#include "tests/support/qt_printers.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Both fixture devices sign in with this address, so they belong to one account; a test that needs
// a foreign device signs it in with another.
const QString kEmail = QStringLiteral("owner@example.org");

// One side of a negotiation: the negotiator and every map it sent.
struct Side {
    // Held by reference, so the device must outlive the side.
    test::AccountDevice& device;
    std::shared_ptr<AccountAttestNegotiator> negotiator;
    std::vector<Json> sent;
    std::function<void(const Json&)> deliver; // to the other side, when connected

    // A message without a type adds an empty string, so the result keeps one entry per message
    // sent and comparing lists also checks their number.
    QStringList sentTypes() const
    {
        QStringList types;
        for (const Json& m : sent)
            types << json::stringField(m, "type").value_or(QString());
        return types;
    }
    // Gives the reason of the first failure message. Nothing sent is nullopt, while a failure sent
    // without a reason is "(none)", so the two cannot be confused.
    std::optional<QString> failureSent() const
    {
        for (const Json& m : sent)
            if (json::stringField(m, "type") == QStringLiteral("account_attest_failed"))
                return json::stringField(m, "reason").value_or(QStringLiteral("(none)"));
        return std::nullopt;
    }
};

class AccountAttestNegotiatorTest : public ::testing::Test {
protected:
    AccountAttestNegotiatorTest()
    {
        // The account service reads the same virtual clock as the devices. It is set before the
        // sign-ins so that these already run on that time.
        service.nowSeconds = [this] { return clock.nowMs() / 1000; };
        listenerDevice.signIn(kEmail);
        dialerDevice.signIn(kEmail);
    }

    std::unique_ptr<Side> side(test::AccountDevice& device, test::AccountDevice& peer, bool dialer,
                               DeviceIdentityClaim claim)
    {
        // The side is allocated before its negotiator because the send callback needs a pointer to
        // it. The heap object keeps its address when the unique_ptr is returned, so that pointer
        // stays good as long as the caller holds the side.
        auto out = std::make_unique<Side>(Side{device, nullptr, {}, {}});
        Side* raw = out.get();
        // The peer's signing key and device id are given up front as what the channel is known to
        // belong to; incoming requests and proofs are held against them.
        out->negotiator = AccountAttestNegotiator::create({device.session(), dialer, device.signingKey(),
                                                           peer.signingKey(), std::move(claim), peer.deviceId(),
                                                           [raw](const Json& m) {
                                                               // Recorded before it is passed on, so the list is
                                                               // complete even when no other side is connected.
                                                               raw->sent.push_back(m);
                                                               if (raw->deliver)
                                                                   raw->deliver(m);
                                                           },
                                                           clock});
        return out;
    }
    std::unique_ptr<Side> listener(test::AccountDevice& peer)
    {
        return side(listenerDevice, peer, false, DeviceIdentityClaim::local(listenerDevice.deviceId(), QStringLiteral("Office")));
    }
    std::unique_ptr<Side> dialer(test::AccountDevice& device, test::AccountDevice& peer,
                                 const QString& name = QStringLiteral("Laptop"))
    {
        return side(device, peer, true, DeviceIdentityClaim::local(device.deviceId(), name));
    }
    // Each side's sends reach the other on a later turn of the loop, as over a socket.
    void connect(Side& a, Side& b)
    {
        auto to = [this](Side& target) {
            return [this, &target](const Json& m) {
                // The message is copied into the queued call, since the sender's reference need
                // not last until the loop turns. The target is held by reference, so both sides
                // must live while the loop delivers. Queuing on the fixture's own object drops
                // what is still pending when that object is destroyed.
                QMetaObject::invokeMethod(
                    &context_, [&target, m] { feed(target, m); }, Qt::QueuedConnection);
            };
        };
        a.deliver = to(b);
        b.deliver = to(a);
    }
    static void feed(Side& target, const Json& message)
    {
        // Nobody waits for the coroutine here, so tests with connected sides wait for the result
        // through settles() instead.
        startDetached(target.negotiator->handleIncoming(message), Logger(QStringLiteral("test")), QString());
    }
    // Runs the event loop until the negotiation has a result. The connected tests do not advance
    // the virtual clock, so the negotiator's own timeout cannot be what completes it.
    bool settles(Side& side) { return waitUntil([&] { return side.negotiator->result().isCompleted(); }, 15000); }
    // Call it only once the result is completed, since the value is read without a check.
    QString reasonOf(Side& side) { return side.negotiator->result().value()->reason(); }

    // A proof made by `device` for this pair of challenges, as its negotiator would send it.
    Json proofOf(test::AccountDevice& device, const QString& peerKey, const QByteArray& dialerChallenge,
                 const QByteArray& listenerChallenge, const DeviceIdentityClaim& claim, bool asDialer)
    {
        // Challenges and keys are ordered by role, dialer first and listener second, whichever
        // device makes the proof. With asDialer false the peer's key therefore comes first, and
        // the direction value changes with it.
        AttestationContext context{dialerChallenge, listenerChallenge, asDialer ? device.signingKey() : peerKey,
                                   asDialer ? peerKey : device.signingKey(),
                                   asDialer ? AttestationContext::kDialerToListener : AttestationContext::kListenerToDialer,
                                   claim};
        const auto proof = QCoro::waitFor(device.session().issueAttestation(context));
        Json out{{"type", "account_attest_response"}};
        const Json body = proof->toJson();
        // The proof's fields are laid beside "type" at the top level of the message, not nested
        // under a key of their own.
        for (const auto& [key, value] : body.items())
            out[key] = value;
        return out;
    }

    // Declared first so that it already captures while the devices below are built. The clock and
    // the service also have to precede the devices, which take both.
    test::LogCapture logs;
    test::VirtualClock clock{QDateTime::currentDateTime()};
    test::FakeAccountService service;
    test::AccountDevice listenerDevice{service, clock, QStringLiteral("server_aaaa"), QStringLiteral("Office")};
    test::AccountDevice dialerDevice{service, clock, QStringLiteral("server_bbbb"), QStringLiteral("Laptop")};
    QObject context_;
};

TEST_F(AccountAttestNegotiatorTest, TwoDevicesOfOneAccountVerifyEachOtherWithSanitisedClaims)
{
    auto a = listener(dialerDevice);
    // The name consists of control characters only, so cleaning leaves nothing and the listener
    // must end up with an empty name.
    auto b = dialer(dialerDevice, listenerDevice, QStringLiteral("\x01\x02\x7f"));
    connect(*a, *b);
    // The listener opens with its challenge. The dialer answers with its own request and then its
    // proof, and the listener replies with its proof once that one has verified. Starting the
    // dialer first does not change this, because it sends nothing until it is challenged.
    b->negotiator->start();
    a->negotiator->start();
    ASSERT_TRUE(settles(*a));
    ASSERT_TRUE(settles(*b));

    const AttestResult& atA = *a->negotiator->result().value();
    const AttestResult& atB = *b->negotiator->result().value();
    ASSERT_TRUE(atA.isOk()) << atA.reason().toStdString();
    ASSERT_TRUE(atB.isOk()) << atB.reason().toStdString();
    // The platform was not passed in by the test: local() fills it in, so this expectation holds
    // on Linux.
    EXPECT_EQ(*atA.claim(), DeviceIdentityClaim(QStringLiteral("server_bbbb"), QString(), QStringLiteral("Linux")))
        << "a name of control characters is no name";
    EXPECT_EQ(*atB.claim(), DeviceIdentityClaim(QStringLiteral("server_aaaa"), QStringLiteral("Office"),
                                                QStringLiteral("Linux")));
    EXPECT_EQ(a->sentTypes(), QStringList({"account_attest_request", "account_attest_response"}));
    EXPECT_EQ(b->sentTypes(), QStringList({"account_attest_request", "account_attest_response"}))
        << "the dialer challenges first: its proof then binds both challenges";
    for (const Json& message : a->sent)
        EXPECT_FALSE(message.contains("jwtSealed")) << "no token travels";
    for (test::AccountDevice* device : {&listenerDevice, &dialerDevice})
        EXPECT_FALSE(logs.mentions(*QCoro::waitFor(device->session().getAccessToken())))
            << "an access token reached a log";

    // The result is set once. Disposing an unfinished negotiation completes it with "disposed", as
    // the timeout test shows, but a finished one keeps its outcome.
    a->negotiator->dispose();
    EXPECT_TRUE(a->negotiator->result().value()->isOk()) << "dispose after completion changes nothing";
}

TEST_F(AccountAttestNegotiatorTest, AnotherAccountsProofFailsOnBothSides)
{
    test::AccountDevice stranger(service, clock, QStringLiteral("server_cccc"));
    stranger.signIn(QStringLiteral("someone@example.org"));
    // The listener is set up to expect the stranger's key and device id, so the channel checks
    // pass and the account is the only thing that differs.
    auto a = listener(stranger);
    auto c = dialer(stranger, listenerDevice);
    connect(*a, *c);
    c->negotiator->start();
    a->negotiator->start();
    ASSERT_TRUE(settles(*a));
    ASSERT_TRUE(settles(*c));
    // One refusal has three spellings: the side that found it keeps "verify_membership_invalid",
    // the message carries "membership_invalid", and the receiver stores it as
    // "peer_membership_invalid".
    EXPECT_EQ(reasonOf(*a), QStringLiteral("verify_membership_invalid"));
    EXPECT_EQ(a->failureSent(), QStringLiteral("membership_invalid"));
    EXPECT_EQ(reasonOf(*c), QStringLiteral("peer_membership_invalid"));
    // The listener holds back its own proof until the dialer's has verified, so a device of
    // another account does not get one.
    EXPECT_EQ(a->sentTypes().count(QStringLiteral("account_attest_response")), 0);
}

TEST_F(AccountAttestNegotiatorTest, TheListenerAnswersOnlyOnceTheDialersProofOfBothChallengesVerified)
{
    const DeviceIdentityClaim bClaim = DeviceIdentityClaim::local(dialerDevice.deviceId(), QStringLiteral("Laptop"));
    // The dialer's part is played by hand with a fixed 32-byte challenge, so the test decides when
    // each message arrives and which challenge a proof covers.
    const QByteArray cB(32, '\x0b');
    const Json bRequest{{"type", "account_attest_request"},
                        {"challenge", json::toStd(base64::encode(cB))},
                        {"signingKey", json::toStd(dialerDevice.signingKey())}};

    auto a = listener(dialerDevice);
    a->negotiator->start();
    // The listener sends its challenge within start(), so its first message is there to be read
    // without running the loop.
    const QByteArray cA = *base64::decode(*json::stringField(a->sent.at(0), "challenge"));
    QCoro::waitFor(a->negotiator->handleIncoming(bRequest));
    EXPECT_EQ(a->sent.size(), 1u) << "a request alone is held";
    // The proof covers both challenges, the dialer's cB and the listener's cA, in
    // dialer-to-listener direction. That releases the response which the request alone did not.
    QCoro::waitFor(a->negotiator->handleIncoming(proofOf(dialerDevice, listenerDevice.signingKey(), cB, cA, bClaim, true)));
    ASSERT_EQ(a->sentTypes(), QStringList({"account_attest_request", "account_attest_response"}));
    ASSERT_TRUE(a->negotiator->result().isCompleted());
    EXPECT_TRUE(a->negotiator->result().value()->isOk());
    EXPECT_EQ(json::stringField(a->sent.at(1), "signingKey"), listenerDevice.signingKey());

    // What A proved binds the same two challenges in the A->B direction: B's session accepts it.
    Json proof = a->sent.at(1);
    // The type belongs to the message and not to the proof, so it is removed before the rest is
    // parsed.
    proof.erase("type");
    const auto answered = QCoro::waitFor(dialerDevice.session().verifyAttestation(
        *PeerAttestation::fromJson(proof),
        AttestationContext{cB, cA, dialerDevice.signingKey(), listenerDevice.signingKey(),
                           AttestationContext::kListenerToDialer, PeerAttestation::fromJson(proof)->identity()}));
    EXPECT_TRUE(answered.isOk()) << answered.reason().toStdString();

    QCoro::waitFor(a->negotiator->handleIncoming(bRequest));
    EXPECT_EQ(a->sent.size(), 2u) << "a second request gets no second response";

    // A proof over another challenge of the dialer's than the one it sent first does not verify.
    auto again = listener(dialerDevice);
    // The first negotiator has finished, so a new one is needed, and with it a new challenge to
    // read.
    again->negotiator->start();
    const QByteArray cA2 = *base64::decode(*json::stringField(again->sent.at(0), "challenge"));
    QCoro::waitFor(again->negotiator->handleIncoming(bRequest));
    Json later = bRequest;
    later["challenge"] = json::toStd(base64::encode(QByteArray(32, '\x0d')));
    QCoro::waitFor(again->negotiator->handleIncoming(later));
    // The proof is sound for the 0x0d challenge, but the listener still checks against 0x0b from
    // the first request, so it fails. Were the later request to replace the first, this would
    // verify.
    QCoro::waitFor(again->negotiator->handleIncoming(
        proofOf(dialerDevice, listenerDevice.signingKey(), QByteArray(32, '\x0d'), cA2, bClaim, true)));
    EXPECT_EQ(reasonOf(*again), QStringLiteral("verify_membership_invalid")) << "the first challenge counts";
}

TEST_F(AccountAttestNegotiatorTest, AChannelOfThisDevicesOwnKeyIsRefusedAtOnce)
{
    // The check must not depend on the role. A listener normally opens with its challenge, so its
    // single failure message also shows that the check runs before anything else is sent.
    for (const bool asDialer : {true, false}) {
        // Both ends present the dialer device's key: its own connection handed back to it.
        auto mirrored = side(dialerDevice, dialerDevice, asDialer,
                             DeviceIdentityClaim::local(dialerDevice.deviceId(), QStringLiteral("Laptop")));
        mirrored->negotiator->start();
        // Read straight after start() without running the loop, so the refusal has to happen
        // within that call.
        ASSERT_TRUE(mirrored->negotiator->result().isCompleted()) << asDialer;
        EXPECT_EQ(reasonOf(*mirrored), QStringLiteral("reflected")) << asDialer;
        EXPECT_EQ(mirrored->sentTypes(), QStringList({"account_attest_failed"})) << asDialer << ": nothing else";
    }
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("🔒 SECURITY: ")));
}

TEST_F(AccountAttestNegotiatorTest, RefusalsAreReportedToThePeerAndEndTheNegotiation)
{
    const QByteArray challenge(32, '\x0c');
    struct Case {
        const char* what;
        bool dialer;
        // Built from the running side, because some messages have to contain the challenge that
        // this side has just sent.
        std::function<Json(Side&)> message;
        // The reason kept in this side's own result. It may differ from the one sent: a request
        // without a challenge is "bad_peer_request" here and "bad_request" to the peer.
        QString local;
        // The reason told to the peer, or nullopt when the negotiation must end without a word.
        std::optional<QString> sent;
    };
    const Case cases[] = {
        {"a response before the dialer's own request", true,
         [&](Side&) {
             // This dialer has not been challenged yet, so it has sent no request and there is
             // nothing a response could answer. One value serves as both challenges because the
             // order alone is enough to refuse it.
             return proofOf(listenerDevice, dialerDevice.signingKey(), challenge, challenge,
                              DeviceIdentityClaim::local(listenerDevice.deviceId(), QStringLiteral("Office")), false);
         },
         QStringLiteral("unexpected_response"), QStringLiteral("unexpected_response")},
        {"the dialer's proof before its challenge", false,
         [&](Side& side) {
             // The listener's real challenge is used, so the one thing missing is a request from
             // the dialer telling the listener which challenge to check against.
             const QByteArray cA = *base64::decode(*json::stringField(side.sent.at(0), "challenge"));
             return proofOf(dialerDevice, listenerDevice.signingKey(), challenge, cA,
                              DeviceIdentityClaim::local(dialerDevice.deviceId(), QStringLiteral("Laptop")), true);
         },
         QStringLiteral("unexpected_response"), QStringLiteral("unexpected_response")},
        {"a request under another signing key", true,
         [&](Side&) {
             return Json{{"type", "account_attest_request"},
                         {"challenge", json::toStd(base64::encode(challenge))},
                         {"signingKey", json::toStd(dialerDevice.signingKey())}};
         },
         QStringLiteral("signing_key_channel_unbound"), QStringLiteral("signing_key_channel_unbound")},
        {"a proof for another device id", false,
         [&](Side& side) {
             const QByteArray cA = *base64::decode(*json::stringField(side.sent.at(0), "challenge"));
             // The request goes in first so that the proof is not refused for coming early. The
             // claim then names "server_other" where the channel's peer is "server_bbbb". A held
             // request causes no send, so the message count taken beforehand still holds.
             QCoro::waitFor(side.negotiator->handleIncoming(
                 Json{{"type", "account_attest_request"},
                      {"challenge", json::toStd(base64::encode(challenge))},
                      {"signingKey", json::toStd(dialerDevice.signingKey())}}));
             return proofOf(dialerDevice, listenerDevice.signingKey(), challenge, cA,
                              DeviceIdentityClaim::local(QStringLiteral("server_other"), QStringLiteral("Laptop")), true);
         },
         QStringLiteral("device_id_channel_unbound"), QStringLiteral("device_id_channel_unbound")},
        {"a request without a challenge", false,
         [&](Side&) {
             return Json{{"type", "account_attest_request"}, {"signingKey", json::toStd(dialerDevice.signingKey())}};
         },
         QStringLiteral("bad_peer_request"), QStringLiteral("bad_request")},
        {"a response that is no proof", false,
         [&](Side&) { return Json{{"type", "account_attest_response"}}; },
         QStringLiteral("bad_peer_response"), QStringLiteral("bad_response")},
        {"a challenge of another kind", false,
         [&](Side&) {
             // A challenge of the wrong JSON type ends in the general "exception" reason with no
             // reply, whereas a missing one is answered with "bad_request".
             return Json{{"type", "account_attest_request"}, {"challenge", 7},
                         {"signingKey", json::toStd(dialerDevice.signingKey())}};
         },
         QStringLiteral("exception"), std::nullopt},
        {"the peer's refusal without a reason", false,
         [&](Side&) { return Json{{"type", "account_attest_failed"}}; },
         QStringLiteral("peer_rejected"), std::nullopt},
        {"the peer's refusal", false,
         [&](Side&) {
             // The peer's reason is stored with "peer_" in front, and a refusal without one
             // becomes "peer_rejected". Neither gets an answer, so two sides cannot keep refusing
             // each other.
             return Json{{"type", "account_attest_failed"}, {"reason", "cannot_issue"}};
         },
         QStringLiteral("peer_cannot_issue"), std::nullopt},
    };
    for (const Case& c : cases) {
        // Without this, a security line from an earlier case would satisfy the check at the end of
        // a later one.
        logs.clear();
        // The dialer side is the dialer device facing the listener; a request "under another
        // signing key" is signed with the dialer's own key, which is not the channel's.
        auto side = c.dialer ? dialer(dialerDevice, listenerDevice) : listener(dialerDevice);
        side->negotiator->start();
        // A listener has already sent its challenge by now, so this is 1 for it and 0 for a
        // dialer. The case may add one failure message at most.
        const std::size_t before = side->sent.size();
        QCoro::waitFor(side->negotiator->handleIncoming(c.message(*side)));
        ASSERT_TRUE(side->negotiator->result().isCompleted()) << c.what;
        EXPECT_EQ(reasonOf(*side), c.local) << c.what;
        EXPECT_EQ(side->failureSent(), c.sent) << c.what;
        EXPECT_EQ(side->sent.size(), before + (c.sent ? 1 : 0)) << c.what << ": no proof goes out";
        // The two "_unbound" reasons mean that a message contradicts the key or device id known
        // for the channel, which has to be logged as a security event. The other reasons are not
        // checked for one.
        if (c.local.endsWith(QStringLiteral("_unbound")))
            EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("🔒 SECURITY: "))) << c.what;
    }
}

TEST_F(AccountAttestNegotiatorTest, WithoutPeerTrafficItTimesOutAfterFifteenSecondsSilently)
{
    auto b = dialer(dialerDevice, listenerDevice);
    b->negotiator->start();
    // Stops one millisecond short of 15000, so the next step shows that the limit is reached at
    // exactly fifteen seconds.
    clock.advance(14999ms);
    EXPECT_FALSE(b->negotiator->result().isCompleted());
    clock.advance(1ms);
    ASSERT_TRUE(b->negotiator->result().isCompleted());
    EXPECT_EQ(reasonOf(*b), QStringLiteral("timeout"));
    // Empty for two reasons: a dialer says nothing before it is challenged, and a timeout is not
    // reported to the peer.
    EXPECT_TRUE(b->sent.empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("账号断言失败: timeout")));

    auto a = listener(dialerDevice);
    a->negotiator->start();
    a->negotiator->dispose();
    // Disposing early completes the result, so whoever waits on it is released. The peer is not
    // told, and the listener's opening request stays its only message.
    EXPECT_EQ(reasonOf(*a), QStringLiteral("disposed"));
    EXPECT_EQ(a->sentTypes(), QStringList({"account_attest_request"}));
}

} // namespace
} // namespace tavlimo
