/*
 * Tests how a new WebSocket connection is admitted, from the signed handshake to approval,
 * authorisation by a pinned key or account, or a code typed on this device. The fixture joins the
 * pipeline, verification service and dialog to fake crypto, trust store and environment. A test
 * calls admit, which starts the admission coroutine on a live channel, then answers as the peer or
 * types a code and reads the messages, records and events left behind. Time comes from one virtual
 * clock, so timeouts, sweeps and cool-downs happen when a test moves it and drains the event
 * queue.
 */
#include "app/core/services/verification_dialog_service.h"
#include "app/core/services/web_server/admission/connection_verification_service.h"
#include "app/core/services/web_server/admission/presented_keys.h"
#include "app/core/services/web_server/messaging/message_handler_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"
#include "app/core/services/verification_dialog_view_model.h"
#include "tests/support/admission_fakes.h"
#include "tests/support/channel_registry.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/virtual_clock.h"

#include <QTest>

#include <gtest/gtest.h>

#include <sodium.h>

using namespace tavlimo;
using namespace std::chrono_literals;

namespace {

// One connection as a test sees it: it owns the client end, while channel is a plain pointer to
// the server's end and is not freed here.
struct Connection {
    std::unique_ptr<test::TestWebSocketClient> client;
    WebSocketConnection* channel = nullptr;
    QString id;
    QString address;
};

class AdmissionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service.onConnectionsRejected = [this](const QStringList& ids) { rejected << ids; };
    }

    // Opens a real WebSocket and runs admission for it as the facade would.
    Connection admit(std::optional<Json> deviceInfo, const QString& address = QStringLiteral("192.168.1.20"))
    {
        Connection c;
        c.client = std::make_unique<test::TestWebSocketClient>();
        c.channel = server.connect(*c.client);
        c.id
            = QStringLiteral("web_%1_%2").arg(QString(address).replace(QLatin1Char('.'), QLatin1Char('_'))).arg(++seq_);
        c.address = address;
        // The registry has to know the id and address, and the channel its presented keys, before
        // admission starts, since the coroutine begins to run inside startDetached.
        registry.add(c.channel, c.id, address);
        if (presentedKeys)
            presented_keys::set(c.channel, presentedKeys->first, presentedKeys->second);
        startDetached(
            admissionOf(c)->requestVerification(c.id, deviceInfo), logger_, QStringLiteral("admission failed: "));
        // Lets admission run as far as it can without time passing, so a caller may read the code
        // or the request right after admit returns.
        test::drainEvents();
        return c;
    }

    std::shared_ptr<ConnectionAdmission> admissionOf(const Connection& c) const { return pipeline.admissionOf(c.channel); }

    static Json info(std::initializer_list<std::pair<const char*, Json>> fields)
    {
        Json j = Json::object();
        for (const auto& [key, value] : fields)
            j[key] = value;
        return j;
    }

    QString shownCode() const { return dialog.viewModel()->code(); }

    // Starts the check of a typed code as the pipeline does; the result appears once it has
    // run, at once or after a cool-down the clock has to pass.
    std::shared_ptr<std::optional<VerificationResult>> type(const QString& code, const QString& connectionId)
    {
        // The result is shared with the coroutine, which may finish long after this method
        // returns; an empty optional means the check is still waiting.
        auto result = std::make_shared<std::optional<VerificationResult>>();
        startDetached(keep(service.verifyCode(code, connectionId), result), logger_, QStringLiteral("check failed: "));
        test::drainEvents();
        return result;
    }
    // A check that needs no waiting.
    VerificationResult check(const QString& code, const QString& connectionId)
    {
        const auto result = type(code, connectionId);
        EXPECT_TRUE(result->has_value()) << "answered without a wait";
        return result->value_or(VerificationResult{});
    }
    // Takes both arguments by value so that the coroutine frame owns them while the check is
    // suspended.
    static QCoro::Task<> keep(QCoro::Task<VerificationResult> task, std::shared_ptr<std::optional<VerificationResult>> into)
    {
        *into = co_await std::move(task);
    }

    test::VirtualClock clock;
    test::FakeAdmissionCrypto crypto;
    test::FakeAdmissionTrustStore trust { crypto };
    test::FakeAdmissionEnvironment env;
    VerificationDialogService dialog;
    ConnectionVerificationService service { env, dialog, clock };
    // Ids the registry treats as gone. It sees later changes, so a test can add an id after the
    // fixture is built.
    QSet<QString> gone;
    test::ChannelRegistry registry { gone };
    ConnectionAllowances allowances { clock };
    MessageHandlerService pipeline { { registry, service, crypto, trust, env, allowances, clock } };
    // The keys each new connection presented in its handshake, when a test gives them.
    std::optional<std::pair<QString, QString>> presentedKeys;
    test::LoopbackWebSocketServer server;
    QStringList rejected;
    Logger logger_ { QStringLiteral("AdmissionTest") };
    int seq_ = 0;
};

TEST_F(AdmissionTest, HandshakeIsSignedOverTheConnectionIdWithKeysInOrder)
{
    auto c = admit(std::nullopt);
    ASSERT_TRUE(c.client->waitForType(QStringLiteral("handshake")));
    const Json handshake = *c.client->last(QStringLiteral("handshake"));
    std::vector<std::string> keys;
    // Iteration keeps the order of the received text, so the comparison below fixes the order of
    // the keys on the wire, not just which ones are present.
    for (auto it = handshake.begin(); it != handshake.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
        (std::vector<std::string> { "type", "signature", "senderId", "publicKey", "timestamp", "nonce", "metadata" }));
    EXPECT_EQ(*json::stringField(handshake, "senderId"), *env.serverId);
    EXPECT_EQ(json::stringField(handshake, "nonce")->size(), 24);
    EXPECT_TRUE(crypto.verifyBytesWithKey(
        crypto.keys.signPublicBase64(), c.id.toUtf8(), *json::stringField(handshake, "signature")));
    EXPECT_EQ(*json::stringField(handshake["metadata"], "publicKeyFingerprint"),
        base64::encode(crypto.keys.boxPublic.left(8)));
    // Verification on, no claim: the code road follows the handshake.
    ASSERT_TRUE(c.client->waitForType(QStringLiteral("verification_required")));
    const Json required = *c.client->last(QStringLiteral("verification_required"));
    EXPECT_EQ(*json::stringField(required, "verificationId"), c.id);
    EXPECT_EQ(*json::integerField(required, "timeout"), 60000);
    EXPECT_TRUE(json::stringField(required, "timestamp")->endsWith(QLatin1Char('Z')));
}

// Two ways through with verification off: a connection without an id is approved but has no
// authorised device, while an id whose record has no signing key is authorised under that id.
TEST_F(AdmissionTest, VerificationOffApprovesWithoutAnIdAndAuthorisesALegacyTrustedId)
{
    env.verificationEnabled = false;
    auto anonymous = admit(std::nullopt);
    ASSERT_TRUE(anonymous.client->waitForType(QStringLiteral("device_info")));
    EXPECT_TRUE(admissionOf(anonymous)->isVerificationDisabledConnection());
    EXPECT_FALSE(admissionOf(anonymous)->authorizedDeviceId().has_value());
    EXPECT_TRUE(anonymous.client->ofType(QStringLiteral("verification_required")).empty());

    const auto legacyKeys = test::TestKeyPair::generate();
    trust.pin(QStringLiteral("legacy-device"), legacyKeys, /*withSigningKey=*/false);
    auto legacy = admit(info({ { "id", "legacy-device" } }), QStringLiteral("192.168.1.21"));
    ASSERT_TRUE(legacy.client->waitForType(QStringLiteral("device_info")));
    EXPECT_EQ(admissionOf(legacy)->authorizedDeviceId(), QStringLiteral("legacy-device"));
    EXPECT_TRUE(legacy.client->ofType(QStringLiteral("trust_challenge")).empty());
    const Json deviceInfo = *legacy.client->last(QStringLiteral("device_info"));
    EXPECT_EQ(deviceInfo["deviceType"], "Linux") << "this machine's own platform";
    EXPECT_TRUE(deviceInfo["address"].is_null());
    EXPECT_TRUE(deviceInfo["port"].is_null());
}

// A pinned signing key obliges the claimant to prove it holds the key, and turning verification
// off does not lift that. Here the challenge goes unanswered, so the connection falls back to the
// code road and stays unapproved.
TEST_F(AdmissionTest, PinnedIdThatFailsItsProofGetsTheCodeEvenWithVerificationOff)
{
    env.verificationEnabled = false;
    test::LogCapture logs;
    trust.pin(QStringLiteral("phone-1"), test::TestKeyPair::generate());
    auto c = admit(info({ { "id", "phone-1" }, { "deviceType", "android" } }));
    ASSERT_TRUE(c.client->waitForType(QStringLiteral("trust_challenge")));
    clock.advance(10s);
    test::drainEvents();
    ASSERT_TRUE(c.client->waitForType(QStringLiteral("verification_required")));
    EXPECT_TRUE(logs.contains(QStringLiteral("信任设备持有性证明超时: connectionId=") + c.id));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("🔒 SECURITY(R4): 连接 ") + c.id));
    EXPECT_FALSE(admissionOf(c)->isConnectionApproved());
    EXPECT_FALSE(admissionOf(c)->authorizedDeviceId().has_value());
    // Failure events read as device type, reason and attempt count, with a dash for a missing
    // part; a failed challenge has no attempt count.
    EXPECT_TRUE(env.failureEvents.contains(QStringLiteral("android|trusted_device_challenge_failed|-")));
}

TEST_F(AdmissionTest, TrustedDeviceThatSignsTheChallengeIsAuthorisedWithoutACode)
{
    const auto keys = test::TestKeyPair::generate();
    trust.pin(QStringLiteral("phone-1"), keys);
    auto c = admit(info({ { "id", "phone-1" } }));
    ASSERT_TRUE(c.client->waitForType(QStringLiteral("trust_challenge")));
    const Json challenge = *c.client->last(QStringLiteral("trust_challenge"));
    const QString text = *json::stringField(challenge, "challenge");
    EXPECT_EQ(text.size(), 54);
    EXPECT_TRUE(json::stringField(challenge, "senderId")->startsWith(QLatin1String("server_")));

    // The signature covers the UTF-8 bytes of the challenge text, and the answer repeats that text
    // so that it can be matched to the open challenge.
    admissionOf(c)->handleTrustResponse(
        c.id, info({ { "challenge", json::toStd(text) }, { "signature", json::toStd(keys.sign(text.toUtf8())) } }));
    ASSERT_TRUE(c.client->waitForType(QStringLiteral("device_info")));
    EXPECT_TRUE(admissionOf(c)->isConnectionIdentityProven());
    EXPECT_EQ(admissionOf(c)->authorizedDeviceId(), QStringLiteral("phone-1"));
    EXPECT_TRUE(env.validated.contains(QStringLiteral("phone-1")));
    EXPECT_EQ(trust.records[QStringLiteral("phone-1")].lastIpAddress, c.address);
    EXPECT_FALSE(admissionOf(c)->hasTrustChallenge());
    EXPECT_TRUE(c.client->ofType(QStringLiteral("verification_required")).empty());
}

// A record whose trust source is the account alone does not admit a device by its key: no
// challenge goes out, and the peer must use the code whether verification is on or off.
TEST_F(AdmissionTest, ATrustThatOnlyTheAccountGaveIsNoProofOfItsOwn)
{
    test::LogCapture logs;
    const auto keys = test::TestKeyPair::generate();
    for (const bool verificationOn : {true, false}) {
        env.verificationEnabled = verificationOn;
        trust.pin(QStringLiteral("desk-1"), keys);
        trust.records[QStringLiteral("desk-1")].trustSource = QStringLiteral("account");
        auto c = admit(info({ { "id", "desk-1" } }), verificationOn ? QStringLiteral("192.168.1.30") : QStringLiteral("192.168.1.31"));
        ASSERT_TRUE(c.client->waitForType(QStringLiteral("verification_required"))) << verificationOn;
        EXPECT_TRUE(c.client->ofType(QStringLiteral("trust_challenge")).empty()) << "its key alone proves nothing";
        EXPECT_FALSE(admissionOf(c)->isConnectionApproved());
        EXPECT_FALSE(admissionOf(c)->authorizedDeviceId().has_value());
    }
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("🔒 SECURITY: desk-1 只凭同账号断言获得信任")));

    // Trusted by a code as well: the key proves it, as for any paired device.
    trust.records[QStringLiteral("desk-1")].trustSource = QStringLiteral("manual");
    auto paired = admit(info({ { "id", "desk-1" } }), QStringLiteral("192.168.1.32"));
    EXPECT_TRUE(paired.client->waitForType(QStringLiteral("trust_challenge")));
}

// Three proofs start on one admission object, called directly without a handshake. The second for
// phone-1 joins the open challenge; the one for phone-2 is refused at once, since the connection
// is already proving another id.
TEST_F(AdmissionTest, ProofsOfOneConnectionShareOneChallengeAndRefuseASecondId)
{
    const auto keys = test::TestKeyPair::generate();
    trust.pin(QStringLiteral("phone-1"), keys);
    trust.pin(QStringLiteral("phone-2"), test::TestKeyPair::generate());
    test::TestWebSocketClient client;
    WebSocketConnection* channel = server.connect(client);
    const auto admission = pipeline.admissionOf(channel);
    std::optional<bool> first, second, other;
    // The lambda captures nothing, because a coroutine does not keep its lambda object alive; what
    // it uses after suspending comes in as parameters. The references point to locals that outlive
    // the proofs.
    auto run
        = [](ConnectionAdmission& a, QString id, std::optional<bool>& out) -> QCoro::Task<> {
        out = co_await a.proveTrustedIdentity(QStringLiteral("conn-1"), id);
    };
    startDetached(run(*admission, QStringLiteral("phone-1"), first), logger_, {});
    startDetached(run(*admission, QStringLiteral("phone-1"), second), logger_, {});
    startDetached(run(*admission, QStringLiteral("phone-2"), other), logger_, {});
    ASSERT_TRUE(client.waitForType(QStringLiteral("trust_challenge")));
    test::drainEvents();
    EXPECT_EQ(client.ofType(QStringLiteral("trust_challenge")).size(), 1u);
    EXPECT_EQ(other, false);
    EXPECT_FALSE(first.has_value());

    // A response with another challenge text ends the proof as failed for both callers.
    admission->handleTrustResponse(QStringLiteral("conn-1"),
        info({ { "challenge", "challenge_other" }, { "signature", json::toStd(keys.sign("x")) } }));
    test::drainEvents();
    EXPECT_EQ(first, false);
    EXPECT_EQ(second, false);
}

// Runs three ways for an open proof to fail through one admission object. Each has to finish the
// waiting coroutine with false and clear the challenge, because the next case opens a new one on
// the same object.
TEST_F(AdmissionTest, ProofFailsForAForeignSignatureARemovedRecordOrAClosedConnection)
{
    const auto keys = test::TestKeyPair::generate();
    const auto stranger = test::TestKeyPair::generate();
    test::TestWebSocketClient client;
    WebSocketConnection* channel = server.connect(client);
    const auto admission = pipeline.admissionOf(channel);
    auto run = [](ConnectionAdmission& a, QString conn, std::optional<bool>& out) -> QCoro::Task<> {
        out = co_await a.proveTrustedIdentity(conn, QStringLiteral("phone-1"));
    };
    struct Case {
        const char* name;
        std::function<void(const QString& conn, const QString& challenge)> act;
    };
    const std::vector<Case> cases = {
        { "foreign key",
            [&](const QString& conn, const QString& challenge) {
                admission->handleTrustResponse(conn,
                    info({ { "challenge", json::toStd(challenge) },
                        { "signature", json::toStd(stranger.sign(challenge.toUtf8())) } }));
            } },
        { "record removed",
            [&](const QString& conn, const QString& challenge) {
                // The signature sent next is genuine, so the failure comes from the missing
                // record: the pinned key must still be there when the answer arrives.
                trust.records.remove(QStringLiteral("phone-1"));
                admission->handleTrustResponse(conn,
                    info({ { "challenge", json::toStd(challenge) },
                        { "signature", json::toStd(keys.sign(challenge.toUtf8())) } }));
            } },
        { "connection closed",
            [&](const QString&, const QString&) { admission->connectionEnded(); } },
    };
    int n = 0;
    for (const auto& c : cases) {
        trust.pin(QStringLiteral("phone-1"), keys);
        const QString conn = QStringLiteral("conn-%1").arg(++n);
        std::optional<bool> result;
        startDetached(run(*admission, conn, result), logger_, {});
        // The client keeps messages from earlier cases, so the wait is for the n-th challenge in
        // total, and last then reads the newest.
        ASSERT_TRUE(client.waitForType(QStringLiteral("trust_challenge"), n)) << c.name;
        c.act(conn, *json::stringField(*client.last(QStringLiteral("trust_challenge")), "challenge"));
        test::drainEvents();
        EXPECT_EQ(result, false) << c.name;
        EXPECT_FALSE(admission->hasTrustChallenge()) << c.name;
    }
}

TEST_F(AdmissionTest, ConnectionGoneBeforeTheCodeRoadLeavesNoRequest)
{
    // Names the connection that admit is about to create: default address, counter at 1. The
    // handshake still goes out, but no request is left behind for the absent connection.
    gone.insert(QStringLiteral("web_192_168_1_20_1"));
    auto c = admit(std::nullopt);
    ASSERT_TRUE(c.client->waitForType(QStringLiteral("handshake")));
    test::drainEvents();
    EXPECT_TRUE(c.client->ofType(QStringLiteral("verification_required")).empty());
    EXPECT_FALSE(service.hasVerificationRequest(c.id));
}

// Follows one code from issue to removal. A connection that joins at 30 s gets the same code and
// its remaining lifetime, not 60 s of its own, so all three requests are rejected together at the
// 65 s sweep.
TEST_F(AdmissionTest, SecondConnectionReusesTheCodeAnonymouslyAndExpiresWithIt)
{
    auto first = admit(info({ { "name", "Alice's iPhone" }, { "deviceType", "iPhone" } }));
    ASSERT_TRUE(first.client->waitForType(QStringLiteral("verification_required")));
    const QString code = shownCode();
    ASSERT_EQ(code.size(), 6);
    EXPECT_FALSE(service.verificationRequestOf(first.id)->anonymous);
    EXPECT_EQ(service.verificationRequestOf(first.id)->deviceName(), QStringLiteral("Alice's iPhone"));

    clock.advance(30s);
    auto second = admit(info({ { "name", "Bob's Mac" } }), QStringLiteral("192.168.1.30"));
    ASSERT_TRUE(second.client->waitForType(QStringLiteral("verification_required")));
    const auto request = *service.verificationRequestOf(second.id);
    EXPECT_EQ(request.code, code);
    EXPECT_TRUE(request.anonymous);
    // A request that joins an existing code from another address goes by a 7-character label, so
    // the claimed name Bob's Mac is not what the user is shown.
    EXPECT_EQ(request.deviceName(), request.shortLabel);
    EXPECT_EQ(request.shortLabel.size(), 7);

    // The same address and name as a request shown by name is shown by name too.
    auto again = admit(info({ { "name", "Alice's iPhone" } }), first.address);
    EXPECT_FALSE(service.verificationRequestOf(again.id)->anonymous);

    clock.advance(30s); // 60 s after the code: not yet expired
    EXPECT_TRUE(rejected.isEmpty());
    clock.advance(5s); // the sweep at 65 s removes all three
    test::drainEvents();
    EXPECT_EQ(rejected, (QStringList { first.id, second.id, again.id }));
    EXPECT_FALSE(dialog.shouldShowDialog());
    EXPECT_TRUE(service.pendingRequests().isEmpty());
}

// Timeline in seconds: a arrives at 0, b at 61, c at 122 and d at 183. The last three each find a
// code 61 s old, expired but not yet swept, and cause a new one that waiting requests move to.
TEST_F(AdmissionTest, RotationMovesWaitingRequestsToTheNewCodeUntilTheThreeMinuteCap)
{
    auto a = admit(std::nullopt, QStringLiteral("10.0.0.1"));
    const QString firstCode = service.verificationRequestOf(a.id)->code;
    clock.advance(61s); // past the code's 60 s, before the sweep at 65 s
    auto b = admit(std::nullopt, QStringLiteral("10.0.0.2"));
    const QString secondCode = service.verificationRequestOf(b.id)->code;
    EXPECT_EQ(service.verificationRequestOf(a.id)->code, secondCode);
    // The new issue time restarts the 60 s for a, so it is not swept at 65 s with the code it
    // began with.
    EXPECT_EQ(service.verificationRequestOf(a.id)->codeIssuedAt, clock.nowMs());
    EXPECT_TRUE(rejected.isEmpty());
    EXPECT_EQ(shownCode(), secondCode);
    Q_UNUSED(firstCode);

    clock.advance(61s); // 122 s
    auto c = admit(std::nullopt, QStringLiteral("10.0.0.3"));
    EXPECT_TRUE(rejected.isEmpty());
    clock.advance(61s); // 183 s: a was created more than 180 s ago
    auto d = admit(std::nullopt, QStringLiteral("10.0.0.4"));
    // At 183 s a is past the 180 s cap on a request's whole life and is rejected instead of moved;
    // b, created at 61 s, is 122 s old and moves on.
    EXPECT_EQ(rejected, QStringList { a.id });
    EXPECT_FALSE(service.hasVerificationRequest(a.id));
    EXPECT_TRUE(service.hasVerificationRequest(b.id));
    EXPECT_EQ(service.verificationRequestOf(b.id)->code, service.verificationRequestOf(d.id)->code);
    Q_UNUSED(c);
}

TEST_F(AdmissionTest, CodeTypedAfterItsLifetimeButBeforeTheSweepIsExpired)
{
    auto c = admit(std::nullopt);
    const QString code = shownCode();
    clock.advance(60s); // the sweep at 60 s finds it exactly 60 s old: kept
    EXPECT_TRUE(service.hasVerificationRequest(c.id));
    // Puts the clock at 62 s: the code is past its 60 s and the next sweep is due at 65 s, so the
    // check itself has to notice the expiry.
    clock.setNow(clock.now().addMSecs(2000));
    const auto result = check(code, c.id);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, QStringLiteral("验证失败：验证码已过期"));
    EXPECT_FALSE(result.shouldDisconnect);
    EXPECT_EQ(check(code, c.id).message, QStringLiteral("验证失败：无效的验证请求"));
}

// A third wrong code ends a connection, but two wrong ones leave the third try open. The two
// halves use different addresses, so the cool-down from the first half's last wrong code does not
// hold up the second.
TEST_F(AdmissionTest, ThirdWrongCodeDisconnectsAndTheRightOneOnTheThirdTrySucceeds)
{
    auto c = admit(info({ { "deviceType", "android" } }));
    const QString code = shownCode();
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");

    auto r1 = check(wrong, c.id);
    // Four seconds outlast the cool-down after a wrong code, so check gets its answer without a
    // wait.
    clock.advance(4s);
    auto r2 = check(wrong, c.id);
    clock.advance(4s);
    EXPECT_FALSE(r1.success || r1.shouldDisconnect || r2.success || r2.shouldDisconnect);
    EXPECT_EQ(r2.message, QStringLiteral("验证失败：验证码不匹配"));
    auto r3 = check(wrong, c.id);
    EXPECT_TRUE(r3.shouldDisconnect);
    EXPECT_FALSE(service.hasVerificationRequest(c.id));
    EXPECT_TRUE(env.failureEvents.contains(QStringLiteral("android|code_mismatch|3")));

    auto d = admit(std::nullopt, QStringLiteral("192.168.1.40"));
    const QString next = shownCode();
    const QString wrongNext = next == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    check(wrongNext, d.id);
    clock.advance(4s);
    check(wrongNext, d.id);
    clock.advance(4s);
    auto ok = check(next, d.id);
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.message, QStringLiteral("验证成功"));
    test::drainEvents();
    // The only waiting connection succeeded: the dialog closes and the code is forgotten.
    EXPECT_FALSE(dialog.shouldShowDialog());
    auto e = admit(std::nullopt, QStringLiteral("192.168.1.41"));
    // An issue time of now shows that the old code was not reused, as that one dates from at least
    // 8 s earlier.
    EXPECT_EQ(service.verificationRequestOf(e.id)->codeIssuedAt, clock.nowMs());
}

// A wrong code holds back the next one from the same address, even on another connection. The held
// check is neither refused nor counted: it is compared when the cool-down ends, and a right code
// then succeeds.
TEST_F(AdmissionTest, ACoolDownDelaysTheNextCodeButNeverRefusesOrSpendsTheRightOne)
{
    struct Case {
        const char* label;
        bool sameConnection; // the right code comes from the connection that guessed wrong
        std::chrono::milliseconds typedAfter;
    };
    const Case cases[] = {
        {"same connection at once", true, 0ms},
        {"same connection within the cool-down", true, 1s},
        {"another client behind the same address", false, 500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto guesser = admit(std::nullopt, QStringLiteral("192.168.7.2"));
        auto user = c.sameConnection ? std::optional<Connection>() : admit(std::nullopt, QStringLiteral("192.168.7.2"));
        const QString& userId = c.sameConnection ? guesser.id : user->id;
        const QString code = shownCode();
        const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");

        EXPECT_EQ(check(wrong, guesser.id).message, QStringLiteral("验证失败：验证码不匹配"));
        clock.advance(c.typedAfter);
        const auto answer = type(code, userId);
        EXPECT_FALSE(answer->has_value()) << "waits for the cool-down";
        // The wrong code counts against the connection that typed it: 1 when the same connection
        // types again, 0 for the other client, whose code is still waiting.
        EXPECT_EQ(service.verificationRequestOf(userId)->attempts, c.sameConnection ? 1 : 0) << "not counted yet";
        // Advances just the rest of the cool-down, so the total since the wrong code is exactly
        // kAddressCoolDownMs; in the second case that is the constant less the 1 s already passed.
        clock.advance(ConnectionVerificationService::kAddressCoolDownMs * 1ms - c.typedAfter);
        test::drainEvents();
        ASSERT_TRUE(answer->has_value());
        EXPECT_TRUE(answer->value().success) << answer->value().message.toStdString();
        EXPECT_FALSE(service.hasVerificationRequest(userId));
        service.cleanupVerificationForConnection(guesser.id);
        // Outlasts both the 60 s code and the cool-down, so the next case starts with neither.
        clock.advance(61s);
    }
}

// Three codes are typed at time 0 and compared 3 s apart in the order typed: the first at once,
// the second at 3 s, the third at 6 s. Two wrong ones still leave the third try for the right
// code.
TEST_F(AdmissionTest, CodesFromOneAddressAreComparedInTurnAndTheThirdRightOneSucceeds)
{
    auto c = admit(std::nullopt, QStringLiteral("192.168.7.3"));
    const QString code = shownCode();
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    // Typed as fast as a script types: wrong, wrong, right.
    const auto first = type(wrong, c.id);
    const auto second = type(wrong, c.id);
    const auto third = type(code, c.id);
    EXPECT_EQ(check(code, c.id).message, QStringLiteral("验证失败：验证码提交过于频繁")) << "a fourth could never count";
    ASSERT_TRUE(first->has_value());
    EXPECT_FALSE(second->has_value());
    clock.advance(3s);
    test::drainEvents();
    ASSERT_TRUE(second->has_value());
    EXPECT_FALSE(second->value().success || second->value().shouldDisconnect);
    EXPECT_FALSE(third->has_value());
    clock.advance(3s);
    test::drainEvents();
    ASSERT_TRUE(third->has_value());
    EXPECT_TRUE(third->value().success);
}

// Besides the three tries of one connection, a code has a budget of wrong guesses summed over the
// connections waiting for it. When that is used up, the code is dropped and the remaining requests
// are rejected.
TEST_F(AdmissionTest, FailureBudgetAcrossConnectionsSpendsTheCode)
{
    std::vector<Connection> connections;
    // All five are admitted without the clock moving, so they share one code, and their separate
    // addresses keep their cool-downs apart.
    for (int i = 0; i < 5; ++i)
        connections.push_back(admit(std::nullopt, QStringLiteral("10.1.0.%1").arg(i + 1)));
    const QString code = shownCode();
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    int failures = 0;
    bool spent = false;
    for (int round = 0; round < 3 && !spent; ++round) {
        for (auto& c : connections) {
            if (!service.hasVerificationRequest(c.id))
                continue;
            check(wrong, c.id);
            if (++failures == ConnectionVerificationService::kCodeFailureBudget) {
                spent = true;
                break;
            }
        }
        // Clears the address cool-downs before the next round. Even three rounds take 12 s, well
        // inside the 60 s lifetime, so the code ends here through its budget and not through age.
        clock.advance(4s);
    }
    ASSERT_TRUE(spent);
    // Every connection still waiting for the spent code is turned away.
    EXPECT_TRUE(service.pendingRequests().isEmpty());
    EXPECT_FALSE(rejected.isEmpty());
    for (auto& c : connections)
        EXPECT_EQ(check(code, c.id).message, QStringLiteral("验证失败：无效的验证请求"));
    auto next = admit(std::nullopt, QStringLiteral("10.1.0.99"));
    EXPECT_TRUE(service.hasVerificationRequest(next.id));
    // The clock has moved at least 4 s since the five were admitted, so an issue time of now means
    // a new code.
    EXPECT_EQ(service.verificationRequestOf(next.id)->codeIssuedAt, clock.nowMs());
}

// A single rejection in the dialog covers everyone who is waiting for the code, and the service
// reports them in order of admission.
TEST_F(AdmissionTest, RejectAllTurnsAwayEveryWaitingConnectionAndForgetsTheCode)
{
    auto a = admit(std::nullopt, QStringLiteral("10.0.0.1"));
    auto b = admit(std::nullopt, QStringLiteral("10.0.0.2"));
    dialog.rejectFromDialog();
    EXPECT_EQ(rejected, (QStringList { a.id, b.id }));
    EXPECT_TRUE(env.failureEvents.contains(QStringLiteral("Unknown|user_rejected|-")));
    test::drainEvents();
    EXPECT_TRUE(service.pendingRequests().isEmpty());
    EXPECT_FALSE(dialog.shouldShowDialog());
}

// Information that arrives after a request was made fills in what was missing, such as the id, but
// does not replace a name or web flag already given.
TEST_F(AdmissionTest, DeviceInfoUpdateKeepsTheShownNameAndNamesAnUnnamedRequest)
{
    auto named = admit(info({ { "name", "Alice's iPhone" }, { "isWebDevice", false } }));
    service.updateDeviceInfo(named.id, info({ { "name", "Evil" }, { "id", "phone-9" }, { "isWebDevice", true } }));
    auto request = *service.verificationRequestOf(named.id);
    EXPECT_EQ(request.deviceName(), QStringLiteral("Alice's iPhone"));
    EXPECT_EQ(request.deviceId, QStringLiteral("phone-9"));
    EXPECT_FALSE((*request.deviceInfo)["isWebDevice"].get<bool>());

    auto unnamed = admit(std::nullopt, QStringLiteral("10.9.9.9"));
    service.updateDeviceInfo(unnamed.id, info({ { "name", "Later name" } }));
    request = *service.verificationRequestOf(unnamed.id);
    EXPECT_TRUE(request.anonymous);
    EXPECT_EQ(*json::stringField(*request.deviceInfo, "name"), QStringLiteral("Later name"));
}

// A claim with both attest and an id takes the account road, which needs a signed-in account. The
// test leaves env.attestToken as it is, so the peer gets the handshake, then the reason, and then
// the close.
TEST_F(AdmissionTest, AttestClaimWhileSignedOutIsDisconnectedAfterTheHandshake)
{
    auto c = admit(info({ { "id", "peer-1" }, { "attest", true } }));
    ASSERT_TRUE(c.client->waitForType(QStringLiteral("disconnect")));
    EXPECT_EQ(c.client->types(), (QStringList { QStringLiteral("handshake"), QStringLiteral("disconnect") }));
    const Json disconnect = *c.client->last(QStringLiteral("disconnect"));
    EXPECT_EQ(*json::stringField(disconnect, "reason"), QStringLiteral("account_not_signed_in"));
    EXPECT_FALSE(disconnect.contains("senderId"));
    // The socket is still open after the message and closes within the next 100 ms of virtual
    // time, so the reason goes out before the close.
    EXPECT_FALSE(c.client->closed);
    clock.advance(100ms);
    EXPECT_TRUE(c.client->waitForClose());

    // "attest" without an id is an ordinary connection.
    auto plain = admit(info({ { "attest", true } }), QStringLiteral("10.2.2.2"));
    EXPECT_TRUE(plain.client->waitForType(QStringLiteral("verification_required")));
}

TEST_F(AdmissionTest, AttestationRoadPinsTheAccountPeerOrTurnsItAway)
{
    // Stands for a signed-in account. The same number is expected in attestCleared below, so the
    // token has to be cleared after a failed attestation too.
    env.attestToken = 7;
    auto failed = admit(info({ { "id", "peer-1" }, { "attest", true } }));
    ASSERT_TRUE(failed.client->waitForType(QStringLiteral("disconnect")));
    EXPECT_EQ(*json::stringField(*failed.client->last(QStringLiteral("disconnect")), "reason"),
        QStringLiteral("account_attest_failed"));
    EXPECT_TRUE(env.failureEvents.contains(QStringLiteral("-|account_attest_failed|-")));
    EXPECT_EQ(env.attestCleared, QList<int> { 7 });

    // The name has spaces around it, and the stored record below has to hold Office Mac without
    // them.
    env.attestOutcome = AttestResult::ok(
        DeviceIdentityClaim(QStringLiteral("peer-2"), QStringLiteral(" Office Mac "), QStringLiteral("desktop")));
    const auto peerKeys = test::TestKeyPair::generate();
    // Set after the first admission and before the second, so admit attaches the keys to peer-2's
    // channel alone; its signing key is the one that ends up pinned.
    presentedKeys = { peerKeys.boxPublicBase64(), peerKeys.signPublicBase64() };
    auto attested = admit(info({ { "id", "peer-2" }, { "attest", true } }), QStringLiteral("192.168.1.77"));
    ASSERT_TRUE(attested.client->waitForType(QStringLiteral("device_info")));
    EXPECT_EQ(admissionOf(attested)->authorizedDeviceId(), QStringLiteral("peer-2"));
    EXPECT_FALSE(admissionOf(attested)->isConnectionApproved()) << "an attested connection is admitted by its record alone";
    const auto& record = trust.records[QStringLiteral("peer-2")];
    EXPECT_EQ(record.trustSource, QStringLiteral("account"));
    EXPECT_EQ(record.deviceName, QStringLiteral("Office Mac"));
    EXPECT_EQ(record.signingPublicKey, peerKeys.signPublicBase64());
    EXPECT_EQ(env.attestInbound, QStringList { QStringLiteral("peer-2") });
    EXPECT_TRUE(env.confirmed.contains(QStringLiteral("peer-2")));
    EXPECT_TRUE(env.successEvents.contains(QStringLiteral("desktop|trusted")));
    EXPECT_TRUE(attested.client->ofType(QStringLiteral("verification_required")).empty());
}

// The id has to be a JSON string. A number ends admission with a logged error before anything is
// sent, so the client does not even receive the handshake.
TEST_F(AdmissionTest, ClaimedIdThatIsNotTextFailsBeforeTheHandshake)
{
    test::LogCapture logs;
    auto c = admit(info({ { "id", 42 } }));
    test::drainEvents();
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("处理验证请求时出错: ")));
    EXPECT_TRUE(c.client->received.empty());
}

// Exercises the authorisation record on its own, without running an admission. An empty device id
// is ignored, a second id replaces the first with a warning, and the end of the connection clears
// the record.
TEST_F(AdmissionTest, AuthorisationRecordIgnoresEmptyIdsAndLogsReplacements)
{
    test::LogCapture logs;
    test::TestWebSocketClient client;
    WebSocketConnection* channel = server.connect(client);
    registry.add(channel, QStringLiteral("c1"), QStringLiteral("192.168.1.60"));
    const auto admission = pipeline.admissionOf(channel);
    admission->markConnectionAuthorized(QStringLiteral("c1"), QString(), QStringLiteral("x"));
    EXPECT_FALSE(admission->authorizedDeviceId().has_value());
    admission->markConnectionAuthorized(QStringLiteral("c1"), QStringLiteral("d1"), QStringLiteral("x"));
    admission->markConnectionAuthorized(QStringLiteral("c1"), QStringLiteral("d2"), QStringLiteral("y"));
    EXPECT_EQ(admission->authorizedDeviceId(), QStringLiteral("d2"));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("🔓 L-1：连接 c1 的授权身份由 d1 改为 d2（来源=y）")));
    admission->connectionEnded();
    service.cleanupVerificationForConnection(QStringLiteral("c1"));
    // An id with no verification request must be accepted here, whether it was registered, like
    // c1, or is unknown.
    service.cleanupVerificationForConnection(QStringLiteral("never-seen"));
    EXPECT_FALSE(admission->authorizedDeviceId().has_value());
}

// The capture starts before admission, so it covers the issue of the code, a wrong attempt and the
// successful check.
TEST_F(AdmissionTest, TheCodeNeverReachesALog)
{
    test::LogCapture logs;
    auto c = admit(info({ { "name", "Phone" } }));
    const QString code = shownCode();
    check(QStringLiteral("999999") == code ? QStringLiteral("888888") : QStringLiteral("999999"), c.id);
    clock.advance(4s);
    check(code, c.id);
    test::drainEvents();
    EXPECT_FALSE(logs.mentions(code));
}

} // namespace
