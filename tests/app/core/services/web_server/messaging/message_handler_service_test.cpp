/*
 * Tests connection admission at two levels. The key_binding functions are checked as plain
 * decisions from tables of stored, pinned and presented keys. Then the whole message pipeline runs
 * in a test server that real WebSocket clients reach: a client connects, gets past verification by
 * a code, a trust proof or verification being off, binds keys through a handshake, and sends
 * frames that the fixture records at the dispatcher and at the messages signal. Timeouts are
 * driven by the virtual clock while socket traffic takes real time, so tests wait for frames to be
 * handled before asserting that something did not happen.
 */
#include "app/core/services/web_server/messaging/message_handler_service.h"
#include "app/core/services/web_server/admission/key_binding.h"
#include "app/core/services/web_server/admission/presented_keys.h"
#include "app/core/services/verification_dialog_view_model.h"
#include "tests/support/admission_test_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/virtual_clock.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace std::chrono_literals;

namespace {

using Key = HandshakeKeyDecision;
// Stands for a key that is absent, whereas k("") is one that is present but empty. The tables use
// both, because an empty text has to count as no key.
const std::optional<QString> none;
std::optional<QString> k(const char* text) { return QString::fromLatin1(text); }

TEST(HandshakeDecisions, KeyDecisionTable)
{
    struct Case {
        const char* name;
        std::optional<QString> storedEnc, storedSign;
        bool otherClaimant;
        std::optional<QString> pinnedEnc, pinnedSign;
        QString presentedEnc;
        std::optional<QString> presentedSign;
        Key expected;
    };
    // Without a pin, a changed key is refused only while another claimant is live: stored E1
    // against presented E2 gives a rejection with one and accept without. Leaving out the signing
    // key is not a change. With a pin, the pin decides: a pinned P1 against a presented E1 is
    // deferred although E1 is the stored key, and a pin with an empty signing key accepts S2 over
    // the stored S1 even with a live claimant.
    const std::vector<Case> cases = {
        { "nothing known", none, none, false, none, none, "E1", k("S1"), Key::accept },
        { "same stored keys", k("E1"), k("S1"), true, none, none, "E1", k("S1"), Key::accept },
        { "new enc, live claimant", k("E1"), none, true, none, none, "E2", none, Key::rejectEncryptionKeyGrab },
        { "new enc, no claimant", k("E1"), none, false, none, none, "E2", none, Key::accept },
        { "same enc, new sign, live claimant", k("E1"), k("S1"), true, none, none, "E1", k("S2"),
            Key::rejectSigningKeyGrab },
        { "no signing key presented", k("E1"), k("S1"), true, none, none, "E1", none, Key::accept },
        { "pinned enc differs", k("E1"), none, false, k("P1"), k("PS"), "E1", k("PS"), Key::deferToPinnedCheck },
        { "pinned sign differs", none, none, false, k("E1"), k("PS"), "E1", k("S9"), Key::deferToPinnedCheck },
        { "legacy pin ignores stored sign", k("E1"), k("S1"), true, k("E1"), k(""), "E1", k("S2"), Key::accept },
        { "empty texts count as absent", k(""), k(""), true, k(""), k(""), "E1", k("S1"), Key::accept },
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_binding::resolveHandshakeKeyDecision(c.storedEnc, c.storedSign, c.otherClaimant,
                      c.pinnedEnc, c.pinnedSign, c.presentedEnc, c.presentedSign),
            c.expected)
            << c.name;
}

TEST(HandshakeDecisions, IdentityAndGlobalSigningKeyRules)
{
    using Id = ConnectionIdentityDecision;
    // With the flag set and no id bound yet, the claim "d" waits for proof. An id in the third
    // argument helps only if it equals the claimed one, so "other" still defers and "d" is
    // accepted.
    EXPECT_EQ(key_binding::resolveConnectionIdentity(true, none, none, "d"), Id::deferUntilKeyVerified);
    EXPECT_EQ(key_binding::resolveConnectionIdentity(true, none, k("other"), "d"), Id::deferUntilKeyVerified);
    EXPECT_EQ(key_binding::resolveConnectionIdentity(true, none, k("d"), "d"), Id::accept);
    EXPECT_EQ(key_binding::resolveConnectionIdentity(false, none, none, "d"), Id::accept);
    EXPECT_EQ(key_binding::resolveConnectionIdentity(true, k("d"), none, "d"), Id::accept);
    // A connection already bound to "a" cannot become "d", even with the flag off.
    EXPECT_EQ(key_binding::resolveConnectionIdentity(false, k("a"), none, "d"), Id::rejectIdentityChanged);

    // An empty signing key is not stored, even where nothing is pinned.
    EXPECT_FALSE(key_binding::mayStoreSigningKeyGloballyForDevice(none, none, ""));
    EXPECT_TRUE(key_binding::mayStoreSigningKeyGloballyForDevice(k("E"), k("S"), "S"));
    EXPECT_FALSE(key_binding::mayStoreSigningKeyGloballyForDevice(k("E"), k("S"), "T"));
    // An encryption pin whose signing key is empty blocks global storage, while no pin at all
    // allows it. The legacy part of the binding test below takes this case through the pipeline.
    EXPECT_FALSE(key_binding::mayStoreSigningKeyGloballyForDevice(k("E"), k(""), "T"));
    EXPECT_TRUE(key_binding::mayStoreSigningKeyGloballyForDevice(none, none, "T"));
}

// Starts from an empty object, so the result is an object even without fields; a repeated key
// keeps its last value.
Json object(std::initializer_list<std::pair<const char*, Json>> fields)
{
    Json j = Json::object();
    for (const auto& [key, value] : fields)
        j[key] = value;
    return j;
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The dispatcher receives the message together with the authorised id as a separate
        // argument, whereas the signal below carries one message. Recording both lets a test
        // compare what each side was given.
        server.pipeline.webMessageDispatcher = [this](InboundMessage message, QString authorizedId, QPointer<QObject>) {
            dispatched.push_back({ message.toJson(), authorizedId });
        };
        QObject::connect(&server.pipeline, &MessageHandlerService::messages,
            [this](const InboundMessage& m) { published.push_back(m.toJson()); });
    }

    // The device info becomes part of the URL; std::nullopt connects without claiming an id.
    // Returning after the server's handshake means that later frames go to a connection the server
    // has already taken up.
    std::unique_ptr<test::TestWebSocketClient> connect(const std::optional<Json>& deviceInfo)
    {
        auto client = std::make_unique<test::TestWebSocketClient>();
        EXPECT_TRUE(client->open(server.url(deviceInfo)));
        EXPECT_TRUE(client->waitForType(QStringLiteral("handshake")));
        return client;
    }

    // The type can be changed because key_exchange carries the same fields as handshake but is
    // handled differently.
    Json handshakeOf(const QString& id, const test::TestKeyPair& keys, const char* type = "handshake") const
    {
        return object(
            { { "type", type }, { "senderId", json::toStd(id) }, { "publicKey", json::toStd(keys.boxPublicBase64()) },
                { "signingPublicKey", json::toStd(keys.signPublicBase64()) } });
    }

    // With verification off and an id in the URL, the connection is authorised for that id; its
    // handshake binds it.
    std::unique_ptr<test::TestWebSocketClient> authorised(const QString& id)
    {
        // Has to be set before connecting, since admission is decided as the connection opens. It
        // stays off for later connections in the same test.
        server.environment.verificationEnabled = false;
        auto client = connect(object({ { "id", json::toStd(id) } }));
        EXPECT_TRUE(client->waitForType(QStringLiteral("device_info")));
        client->send(handshakeOf(id, keys));
        EXPECT_TRUE(client->waitForType(QStringLiteral("key_exchange")));
        return client;
    }

    // Used before checks that something is absent, which would otherwise pass merely because the
    // frame had not been handled yet. A failed assertion here leaves settle() but not the calling
    // test.
    void settle() { ASSERT_TRUE(server.waitUntilFramesHandled()); }

    // The server is built from this clock, so the clock must stay declared above it.
    test::VirtualClock clock;
    test::AdmissionTestServer server { clock };
    test::TestKeyPair keys = test::TestKeyPair::generate();
    std::vector<std::pair<Json, QString>> dispatched;
    std::vector<Json> published;
};

TEST_F(PipelineTest, PlaintextRuleForAnAuthorisedConnection)
{
    test::LogCapture logs;
    auto client = authorised(QStringLiteral("laptop-1"));

    client->send(object({ { "type", "heartbeat" } }));
    ASSERT_TRUE(client->waitForType(QStringLiteral("error")));
    // The heartbeat is counted although the plaintext frame is refused, so the connection still
    // shows as alive.
    EXPECT_EQ(server.heartbeats.size(), 1);
    const Json error = *client->last(QStringLiteral("error"));
    // Checks the order of the members as sent. "type" comes first although it sorts last
    // alphabetically, so the Json type in use has to keep insertion order.
    std::vector<std::string> keysInOrder;
    for (auto it = error.begin(); it != error.end(); ++it)
        keysInOrder.push_back(it.key());
    EXPECT_EQ(keysInOrder, (std::vector<std::string> { "type", "code", "message", "timestamp" }));
    EXPECT_TRUE(logs.contains(LogLevel::Severe,
        QStringLiteral("🔒 SECURITY: Rejecting plaintext message type \"heartbeat\" from verified device laptop-1 - "
                       "encryption required after handshake (connection handshake completed=true)")));

    // Five frames: a complete chunk passes, the one without iv is refused with an error, the
    // object without a type passes, and the array and the broken JSON end in the warning below.
    // That gives two dispatched messages and, with the heartbeat's, two errors.
    client->send(object({ { "type", "encrypted_file_chunk" }, { "ciphertext", "AAAA" }, { "iv", "BBBB" } }));
    client->send(object({ { "type", "encrypted_file_chunk" }, { "ciphertext", "AAAA" } }));
    client->send(object({ { "content", "no type" } }));
    client->sendRaw(QStringLiteral("[1,2,3]"));
    client->sendRaw(QStringLiteral("{not json"));
    ASSERT_TRUE(client->waitForType(QStringLiteral("error"), 2));
    settle();
    EXPECT_EQ(client->ofType(QStringLiteral("error")).size(), 2u) << "only the chunk without iv is refused";
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[0].second, QStringLiteral("laptop-1"));
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(*json::stringField(published[1], "_authorizedSenderId"), QStringLiteral("laptop-1"));
    // The authorised id is added to the published copy, not to the object handed to the
    // dispatcher.
    EXPECT_FALSE(dispatched[1].first.contains("_authorizedSenderId")) << "the received object is dispatched as it came";
    // The chunk's ciphertext reaches both, in its place among the members.
    EXPECT_EQ(published[0], (Json { { "type", "encrypted_file_chunk" }, { "ciphertext", "AAAA" }, { "iv", "BBBB" },
                                { "_authorizedSenderId", "laptop-1" } }));
    EXPECT_EQ(dispatched[0].first, (Json { { "type", "encrypted_file_chunk" }, { "ciphertext", "AAAA" }, { "iv", "BBBB" } }));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("处理WebSocket消息失败: ")));
    // Frames that cannot be parsed cost the client nothing but the frame; the connection stays
    // open.
    EXPECT_FALSE(client->closed);
}

TEST_F(PipelineTest, UnauthorisedHeartbeatIsRecordedAndDroppedWithoutReply)
{
    test::LogCapture logs;
    auto client = connect(std::nullopt);
    client->send(object({ { "type", "heartbeat" } }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.heartbeats.size() == 1; }, 5000));
    // The heartbeat is recorded before the gate drops it, so handling must finish before the
    // missing error reply means anything.
    settle();
    EXPECT_TRUE(client->ofType(QStringLiteral("error")).empty());
    EXPECT_TRUE(logs.contains(LogLevel::Warning,
        QStringLiteral("🔒 SECURITY(L-1): 连接未授权（ConnectionGateDecision.denyUnauthorized），丢弃消息 "
                       "type=heartbeat，不断开连接")));
}

TEST_F(PipelineTest, HandshakeBindingRulesR3KeyExchangeAndLegacySigningKey)
{
    test::LogCapture logs;
    auto client = authorised(QStringLiteral("laptop-1"));
    // This device has no pin, so the signing key from its handshake is stored under its id.
    EXPECT_EQ(server.crypto.getPeerSigningKey(QStringLiteral("laptop-1")), keys.signPublicBase64());

    // Another id on a locked connection: refused, nothing stored, no answer.
    const auto other = test::TestKeyPair::generate();
    client->send(handshakeOf(QStringLiteral("laptop-2"), other));
    settle();
    // The single key_exchange is the one authorised() waited for; the handshake under the second
    // id added none.
    EXPECT_EQ(client->ofType(QStringLiteral("key_exchange")).size(), 1u);
    EXPECT_FALSE(server.crypto.getPeerPublicKeyPem(QStringLiteral("laptop-2")).has_value());
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("🔒 SECURITY(R3): 连接的身份已锁定为 laptop-1")));

    // A key_exchange records keys and gets no answer.
    auto peer = connect(std::nullopt);
    // The same body as a handshake but typed as the answer to one. Replying to it would let two
    // devices answer each other without end.
    peer->send(handshakeOf(QStringLiteral("peer-9"), other, "key_exchange"));
    settle();
    EXPECT_TRUE(peer->ofType(QStringLiteral("key_exchange")).empty());
    EXPECT_EQ(server.crypto.getPeerPublicKeyPem(QStringLiteral("peer-9")), other.boxPublicBase64());

    // A trusted device paired before signing keys were pinned: its signing key stays on the
    // connection only.
    const auto legacy = test::TestKeyPair::generate();
    server.trust.pin(QStringLiteral("old-mac"), legacy, /*withSigningKey=*/false);
    auto old = connect(std::nullopt);
    old->send(handshakeOf(QStringLiteral("old-mac"), legacy));
    ASSERT_TRUE(old->waitForType(QStringLiteral("key_exchange")));
    // The handshake is answered, yet the signing key is not stored by device id, because the pin
    // holds no signing key to compare it with.
    EXPECT_FALSE(server.crypto.getPeerSigningKey(QStringLiteral("old-mac")).has_value());
    EXPECT_TRUE(logs.contains(QStringLiteral("🔒 L-2：old-mac 的签名钥只记在本连接名下")));
}

// One connection's handshakes: each key pair is answered once, a few pairs at most; ids that are
// no device id and "keys" that are only filler are dropped before anything is stored.
TEST_F(PipelineTest, HandshakesAreAnsweredOncePerKeyPairAndMalformedOnesStoreNothing)
{
    test::LogCapture logs;
    auto client = connect(std::nullopt);
    // Five identical handshakes use up one key pair of the allowance and get one answer.
    for (int i = 0; i < 5; ++i)
        client->send(handshakeOf(QStringLiteral("phone-1"), keys));
    const int pairs = ConnectionLimits {}.handshakeKeyPairs;
    std::vector<test::TestKeyPair> others;
    for (int i = 0; i < pairs + 2; ++i)
        others.push_back(test::TestKeyPair::generate());
    for (const auto& other : others)
        client->send(handshakeOf(QStringLiteral("phone-1"), other));
    settle();
    ASSERT_TRUE(client->waitForType(QStringLiteral("key_exchange"), pairs));
    // Gives a surplus answer time to arrive, as waitForType() returns once the expected number is
    // there.
    QTest::qWait(50);
    EXPECT_EQ(int(client->ofType(QStringLiteral("key_exchange")).size()), pairs);
    // The repeated first pair took one place, so pairs - 1 of the others were accepted, the last
    // at index pairs - 2. With a limit of 4, for example, others[0] to others[2] are taken and the
    // other three are ignored, and their keys are not stored either.
    EXPECT_EQ(server.crypto.getPeerPublicKeyPem(QStringLiteral("phone-1")), others[size_t(pairs - 2)].boxPublicBase64());

    auto malformed = connect(std::nullopt);
    // One fault per case: a space in the id, an id of 200 characters, and a key of 5000 characters
    // that are all legal in base64, so that it is the length that gives it away.
    const struct {
        QString senderId;
        QString publicKey;
    } cases[] = {
        { QStringLiteral("phone 2"), keys.boxPublicBase64() },
        { QString(200, u'a'), keys.boxPublicBase64() },
        { QStringLiteral("phone-3"), QString(5000, u'A') },
    };
    for (const auto& c : cases)
        malformed->send(object({ { "type", "handshake" }, { "senderId", json::toStd(c.senderId) },
            { "publicKey", json::toStd(c.publicKey) } }));
    settle();
    EXPECT_TRUE(malformed->ofType(QStringLiteral("key_exchange")).empty());
    EXPECT_FALSE(server.crypto.getPeerPublicKeyPem(QStringLiteral("phone 2")));
    EXPECT_FALSE(server.crypto.getPeerPublicKeyPem(QStringLiteral("phone-3")));
    EXPECT_EQ(logs.count(QStringLiteral("handshake 的 senderId 或密钥不成形")), 3);
    // The rejected id is left out of the log, so a client cannot fill the log with text of its
    // own.
    EXPECT_FALSE(logs.contains(QString(200, u'a')));
}

// What a connection says of itself is cut to display-name bounds before the record keeps it, an
// id that is no device id is refused, and a stream of descriptions is taken only in its burst.
TEST_F(PipelineTest, DeviceDescriptionsAreBoundedAndTakenAtAMeasuredPace)
{
    test::LogCapture logs;
    auto client = connect(std::nullopt);
    client->send(handshakeOf(QStringLiteral("tablet-1"), keys));
    // The control character inside the name must vanish while the letters around it join up as
    // "Tablet"; the long tail tests the cut.
    const QString longName = QStringLiteral("Tab\u0007let ") + QString(100000, u'n');
    client->send(object({ { "type", "device_info" }, { "id", "tablet-1" }, { "name", json::toStd(longName) },
        { "deviceType", json::toStd(QString(3000, u't')) }, { "isWebDevice", false } }));
    settle();
    const auto record = server.getDeviceInfo(QStringLiteral("tablet-1"));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->name().startsWith(QStringLiteral("Tablet nnn"))) << record->name().toStdString();
    // The limit counts UTF-8 bytes, not characters.
    EXPECT_LE(record->name().toUtf8().size(), 63);
    EXPECT_LE(record->deviceType().toUtf8().size(), 63);

    auto other = connect(std::nullopt);
    other->send(object({ { "type", "device_info" }, { "id", json::toStd(QStringLiteral("bad id ") + QString(500, u'x')) },
        { "name", "X" } }));
    settle();
    EXPECT_TRUE(logs.contains(QStringLiteral("上报的 device_info id 不是设备 ID 的形状 —— 丢弃")));
    EXPECT_FALSE(logs.contains(QString(500, u'x')));

    const int burst = int(ConnectionLimits {}.deviceInfoBurst);
    for (int i = 0; i < burst + 5; ++i)
        client->send(object({ { "type", "device_info" }, { "id", "tablet-1" }, { "name", json::toStd(QString::number(i)) },
            { "isWebDevice", false } }));
    // The description with the long name used one of the burst, so names 0 to burst - 2 are taken
    // and six are dropped. With a burst of 10, fifteen are sent, 0 to 8 are taken and 9 to 14
    // dropped. The refused description on the other connection does not count against this one.
    settle();
    // The first description above spent one use of the burst.
    EXPECT_EQ(server.getDeviceInfo(QStringLiteral("tablet-1"))->name(), QString::number(burst - 2));
    EXPECT_EQ(logs.count(QStringLiteral("本连接的 device_info 过于频繁 —— 丢弃")), 6);
}

TEST_F(PipelineTest, UnprovenClaimOfATrustedIdIsHeldThenAdmittedRestricted)
{
    test::LogCapture logs;
    const auto pinned = test::TestKeyPair::generate();
    server.trust.pin(QStringLiteral("phone-1"), pinned);

    auto client = connect(std::nullopt); // no claim in the URL: the code road
    ASSERT_TRUE(client->waitForType(QStringLiteral("verification_required")));
    // phone-1 is pinned and this connection has proved nothing, so the description is held back
    // until the challenge is answered.
    client->send(object({ { "type", "device_info" }, { "id", "phone-1" }, { "name", "Not really" } }));
    ASSERT_TRUE(client->waitForType(QStringLiteral("trust_challenge")));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("暂扣该 device_info，发起信任挑战")));
    // The client does not answer; moving the clock lets the challenge run out without a real wait.
    clock.advance(10s);
    test::drainEvents();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return logs.contains(LogLevel::Warning, QStringLiteral("却未证明持有 —— 不挂进扇出表")); }, 5000));
    const QString id = server.connectionIds().value(0);
    EXPECT_FALSE(server.admissionOf(id)->authorizedDeviceId().has_value());
    EXPECT_TRUE(server.deviceConnectionCount(QStringLiteral("phone-1")) == 0);
    // The claimed name "Not really" has ten characters, so a length of seven shows that it did not
    // reach the record.
    EXPECT_EQ(server.getDeviceInfo(QStringLiteral("phone-1"))->name().size(), 7)
        << "a placeholder, not the reported name";
    EXPECT_TRUE(server.verification.hasVerificationRequest(id)) << "the code road stays open";
    client->socket.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.liveConnectionIds().isEmpty(); }, 5000));
    // Closing a connection that merely claimed the id must not cancel transfers belonging to the
    // real phone-1.
    EXPECT_FALSE(server.cancelledTransfersFor().contains(QStringLiteral("phone-1")));
}

TEST_F(PipelineTest, ProvenClaimInDeviceInfoWithdrawsThePendingCodeAndAnswers)
{
    const auto pinned = test::TestKeyPair::generate();
    server.trust.pin(QStringLiteral("phone-1"), pinned);

    auto client = connect(std::nullopt);
    ASSERT_TRUE(client->waitForType(QStringLiteral("verification_required")));
    const QString id = server.connectionIds().value(0);
    client->send(object({ { "type", "device_info" }, { "id", "phone-1" }, { "name", "Phone" } }));
    // A second device_info while the proof runs replaces the held one.
    client->send(object(
        { { "type", "device_info" }, { "id", "phone-1" }, { "name", "Phone, newest" }, { "isWebDevice", false } }));
    ASSERT_TRUE(client->waitForType(QStringLiteral("trust_challenge")));
    const QString challenge = *json::stringField(*client->last(QStringLiteral("trust_challenge")), "challenge");
    // The pinned key signs the challenge text exactly as received, as UTF-8 bytes, with no
    // decoding first.
    client->send(object({ { "type", "trust_response" }, { "challenge", json::toStd(challenge) },
        { "signature", json::toStd(pinned.sign(challenge.toUtf8())) } }));
    ASSERT_TRUE(client->waitForType(QStringLiteral("device_info")));
    // Proof of the pinned key replaces the code, so the open verification request has to be gone.
    EXPECT_FALSE(server.verification.hasVerificationRequest(id));
    EXPECT_EQ(server.admissionOf(id)->authorizedDeviceId(), QStringLiteral("phone-1"));
    ASSERT_TRUE(server.getDeviceInfo(QStringLiteral("phone-1")).has_value());
    EXPECT_EQ(server.getDeviceInfo(QStringLiteral("phone-1"))->name(), QStringLiteral("Phone, newest"));
    EXPECT_EQ(client->ofType(QStringLiteral("trust_challenge")).size(), 1u);
}

TEST_F(PipelineTest, CodeBeforeDeviceInfoIsApprovedLaterAndPinsTheTrust)
{
    test::LogCapture logs;
    auto client = connect(std::nullopt);
    ASSERT_TRUE(client->waitForType(QStringLiteral("verification_required")));
    const QString id = *json::stringField(*client->last(QStringLiteral("verification_required")), "verificationId");
    // The code is read from the server's own dialog, as a person would read it off the screen. The
    // verificationId also serves as the connection id, which is why admissionOf() takes it further
    // down.
    client->send(object({ { "type", "verification_code" }, { "code", json::toStd(server.dialog.viewModel()->code()) },
        { "verificationId", json::toStd(id) } }));
    ASSERT_TRUE(client->waitForType(QStringLiteral("verification_response")));
    // The code is accepted although no device id is known yet. The approval stays with the
    // connection until a device_info names the device.
    EXPECT_TRUE((*client->last(QStringLiteral("verification_response")))["success"].get<bool>());
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("无法找到设备信息来更新验证状态")));

    // The handshake goes first, so the connection already holds its keys when the device_info
    // supplies the id and the trust is pinned.
    client->send(handshakeOf(QStringLiteral("tab-3"), keys));
    client->send(object({ { "type", "device_info" }, { "id", "tab-3" }, { "name", "Tab" }, { "deviceType", "tablet" },
        { "isWebDevice", false } }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.trust.isTrusted(QStringLiteral("tab-3")); }, 5000));
    EXPECT_EQ(server.admissionOf(id)->authorizedDeviceId(), QStringLiteral("tab-3"));
    EXPECT_TRUE(server.getDeviceInfo(QStringLiteral("tab-3"))->isValidated());
    ASSERT_FALSE(server.publishedDevices().isEmpty());
    EXPECT_TRUE(server.publishedDevices().last()["isConnected"].get<bool>());
    EXPECT_TRUE(logs.contains(QStringLiteral("（来源=device_info_approved）")));

    ASSERT_EQ(server.deviceConnectionCount(QStringLiteral("tab-3")), 1);
    QObject* connection = server.getDeviceConnections(QStringLiteral("tab-3"))->first();
    // The keys and the bound id are read from the connection object itself, which shows that
    // approval joined the earlier handshake to the later device_info.
    EXPECT_EQ(presented_keys::encryptionKeyOf(connection), keys.boxPublicBase64());
    EXPECT_EQ(server.pipeline.boundDeviceIdOf(connection), QStringLiteral("tab-3"));
}

} // namespace
