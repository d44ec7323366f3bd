// A scripted client pairs with a real admission server over a WebSocket on 127.0.0.1: by code,
// then back through the trust challenge, then with a changed key. It knows only the wire.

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

// Starts from an explicit object, so that an empty list gives {} and not null. When a key is
// repeated the last value wins.
Json object(std::initializer_list<std::pair<const char*, Json>> fields)
{
    Json j = Json::object();
    for (const auto& [key, value] : fields)
        j[key] = value;
    return j;
}

// The other device: its own keys and the frames it speaks.
struct ScriptedDevice {
    QString id;
    // Generated once per device object and kept for its lifetime, which lets a phone reconnect
    // with the keys it was first trusted with.
    test::TestKeyPair keys = test::TestKeyPair::generate();

    Json deviceInfo() const
    {
        return object({ { "id", json::toStd(id) }, { "name", "Pixel 8" }, { "deviceType", "android" },
            { "isWebDevice", false } });
    }
    // The keys are a parameter and not taken from the device, so a test can claim this id with a
    // key pair that is not its own.
    Json handshake(const test::TestKeyPair& with) const
    {
        return object({ { "type", "handshake" }, { "senderId", json::toStd(id) },
            { "publicKey", json::toStd(with.boxPublicBase64()) },
            { "signingPublicKey", json::toStd(with.signPublicBase64()) } });
    }
    // Same content as the information passed in the connection URL, with the type that makes it a
    // frame.
    Json deviceInfoFrame() const
    {
        Json frame = deviceInfo();
        frame["type"] = "device_info";
        return frame;
    }
};

class AdmissionEndToEnd : public ::testing::Test {
protected:
    // Passing no device information opens a connection that names no device in its URL. Returning
    // after the server's handshake means that callers can already read that frame.
    std::unique_ptr<test::TestWebSocketClient> connect(const std::optional<Json>& deviceInfo)
    {
        auto client = std::make_unique<test::TestWebSocketClient>();
        EXPECT_TRUE(client->open(server.url(deviceInfo)));
        EXPECT_TRUE(client->waitForType(QStringLiteral("handshake")));
        return client;
    }

    // Waits until the server has taken in every frame sent so far.
    void settle() { ASSERT_TRUE(server.waitUntilFramesHandled()); }

    // Declared before the server, which is built on it. Delays that the server measures on this
    // clock pass only when a test advances it.
    test::VirtualClock clock;
    test::AdmissionTestServer server { clock };
};

TEST_F(AdmissionEndToEnd, PairsByCodeThenReturnsByChallengeAndIsRefusedOnAChangedKey)
{
    test::LogCapture logs;
    ScriptedDevice phone { QStringLiteral("phone-7") };

    // --- Pairing by code -------------------------------------------------------------------
    auto client = connect(phone.deviceInfo());
    ASSERT_TRUE(client->waitForType(QStringLiteral("verification_required")));
    // The verification id doubles as the connection id: it is the text the handshake signature is
    // checked against and the key used to look up the admission state.
    const QString connectionId
        = *json::stringField(*client->last(QStringLiteral("verification_required")), "verificationId");
    const Json serverHandshake = *client->last(QStringLiteral("handshake"));
    // The server's handshake is signed over this connection's id; its signing key arrives with
    // key_exchange and is checked below.
    client->send(phone.handshake(phone.keys));
    ASSERT_TRUE(client->waitForType(QStringLiteral("key_exchange")));
    const Json keyExchange = *client->last(QStringLiteral("key_exchange"));
    EXPECT_EQ(json::stringField(keyExchange, "publicKey"), json::stringField(serverHandshake, "publicKey"));
    // The signing key comes later than the signature it verifies, so the client has to keep the
    // handshake until key_exchange arrives.
    EXPECT_TRUE(server.crypto.verifyBytesWithKey(*json::stringField(keyExchange, "signingPublicKey"),
        connectionId.toUtf8(), *json::stringField(serverHandshake, "signature")));

    client->send(phone.deviceInfoFrame());
    // Before authorisation: plain application frames and binary frames are dropped, the
    // connection stays open and nothing is answered.
    client->send(object({ { "type", "text" }, { "content", "hello" } }));
    client->sendBinary(QByteArray(16, '\x01'));
    // Dropped frames bring no answer to wait for, so the test waits until the server has handled
    // them; checking earlier would pass even if a reply were on its way.
    settle();
    EXPECT_TRUE(logs.contains(LogLevel::Warning,
        QStringLiteral("🔒 SECURITY(L-1): 连接未授权（ConnectionGateDecision.denyUnauthorized），丢弃消息 type=text")));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("丢弃二进制帧，不断开连接")));
    EXPECT_FALSE(client->closed);
    EXPECT_TRUE(client->ofType(QStringLiteral("error")).empty());
    EXPECT_TRUE(server.publishedDevices().isEmpty()) << "an unadmitted device stays with the device manager";

    // A code addressed to another connection's id is dropped without an answer.
    client->send(
        object({ { "type", "verification_code" }, { "code", "123456" }, { "verificationId", "web_someone_else" } }));
    settle();
    EXPECT_TRUE(client->ofType(QStringLiteral("verification_response")).empty());

    // The user reads the code off the dialog and types it on the phone.
    const QString code = server.dialog.viewModel()->code();
    ASSERT_EQ(code.size(), 6);
    client->send(object({ { "type", "verification_code" }, { "code", json::toStd(code) },
        { "verificationId", json::toStd(connectionId) } }));
    ASSERT_TRUE(client->waitForType(QStringLiteral("device_info")));
    const QStringList types = client->types();
    // The device information has to follow the verification response directly. A missing response
    // gives -1 + 1 = 0, which could match only if device_info were the very first frame.
    EXPECT_EQ(types.indexOf(QStringLiteral("verification_response")) + 1, types.indexOf(QStringLiteral("device_info")));
    const Json response = *client->last(QStringLiteral("verification_response"));
    EXPECT_TRUE(response["success"].get<bool>());
    EXPECT_TRUE(response["auto_trust"].get<bool>());
    EXPECT_EQ(*json::stringField(response["device_info"], "type"), QStringLiteral("Server"));
    // The server does not reveal its own address: it is an empty string in the verification
    // response and null in the device_info frame.
    EXPECT_EQ(*json::stringField(response["device_info"], "ip"), QString());
    const Json serverInfo = *client->last(QStringLiteral("device_info"));
    EXPECT_TRUE(serverInfo["address"].is_null());
    EXPECT_TRUE(serverInfo["port"].is_null());

    // The client receiving its answer does not prove that the trust has been recorded, so the
    // store is polled for up to 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.trust.isTrusted(phone.id); }, 5000));
    EXPECT_EQ(server.trust.records[phone.id].publicKey, phone.keys.boxPublicBase64());
    EXPECT_EQ(server.trust.records[phone.id].signingPublicKey, phone.keys.signPublicBase64());
    EXPECT_EQ(server.admissionOf(connectionId)->authorizedDeviceId(), phone.id);

    // Authorised now: a plain application message is refused with ENCRYPTION_REQUIRED.
    client->send(object({ { "type", "text" }, { "content", "hello" } }));
    ASSERT_TRUE(client->waitForType(QStringLiteral("error")));
    EXPECT_EQ(
        *json::stringField(*client->last(QStringLiteral("error")), "code"), QStringLiteral("ENCRYPTION_REQUIRED"));
    EXPECT_FALSE(client->closed);
    // The capture has run since the start of the test, so this covers the whole pairing, including
    // the stray code and the dialog.
    EXPECT_FALSE(logs.mentions(code));
    EXPECT_FALSE(logs.mentions(QStringLiteral("hello"))) << "message contents stay out of the log";

    client->socket.close();
    // The first connection has to be gone before the phone returns, since the id of the returning
    // one is read below as the first live entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.liveConnectionIds().isEmpty(); }, 5000));

    // --- Returning without a code ---------------------------------------------------------
    auto returning = connect(phone.deviceInfo());
    // The challenge arrives before the client has sent a single frame, so it is the id in the
    // connection URL that makes the server recognise a trusted device.
    ASSERT_TRUE(returning->waitForType(QStringLiteral("trust_challenge")));
    returning->send(phone.handshake(phone.keys));
    returning->send(phone.deviceInfoFrame());
    const QString challenge = *json::stringField(*returning->last(QStringLiteral("trust_challenge")), "challenge");
    // The client signs the complete challenge text with the signing key that was pinned during
    // pairing.
    returning->send(object({ { "type", "trust_response" }, { "challenge", json::toStd(challenge) },
        { "signature", json::toStd(phone.keys.sign(challenge.toUtf8())) } }));
    ASSERT_TRUE(returning->waitForType(QStringLiteral("device_info")));
    settle();
    EXPECT_TRUE(returning->ofType(QStringLiteral("verification_required")).empty());
    // The handshake and device_info frames name the trusted id again, yet the server must not
    // issue a second challenge, which would leave the client answering an outdated one.
    EXPECT_EQ(returning->ofType(QStringLiteral("trust_challenge")).size(), 1u);
    const QString returningId = server.liveConnectionIds().value(0);
    EXPECT_TRUE(server.admissionOf(returningId)->isConnectionIdentityProven());
    EXPECT_EQ(server.admissionOf(returningId)->authorizedDeviceId(), phone.id);
    EXPECT_FALSE(server.publishedDevices().isEmpty());
    returning->socket.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.liveConnectionIds().isEmpty(); }, 5000));

    // --- A changed key of a trusted id ----------------------------------------------------
    auto impostor = connect(phone.deviceInfo());
    // The id is the trusted phone's while both keys are new, so the conflict with the pinned
    // record is the only thing that sets this handshake apart.
    const auto otherKeys = test::TestKeyPair::generate();
    impostor->send(phone.handshake(otherKeys));
    ASSERT_TRUE(impostor->waitForType(QStringLiteral("disconnect")));
    EXPECT_EQ(
        *json::stringField(*impostor->last(QStringLiteral("disconnect")), "reason"), QStringLiteral("key_mismatch"));
    EXPECT_TRUE(impostor->ofType(QStringLiteral("key_exchange")).empty());
    // The reason is sent first and the close follows after a delay on the virtual clock, so time
    // has to move before the close can be awaited.
    clock.advance(100ms);
    ASSERT_TRUE(impostor->waitForClose());
    // 1000 is the normal closure code of WebSocket, so a client learns the cause from the
    // disconnect frame and not from the code.
    EXPECT_EQ(impostor->closeCode, 1000);
    EXPECT_EQ(server.trust.records[phone.id].publicKey, phone.keys.boxPublicBase64());
}

TEST_F(AdmissionEndToEnd, SecondConnectionCannotTakeOverPresentedKeysOrTheDeviceRecord)
{
    ScriptedDevice tablet { QStringLiteral("tablet-1") };
    auto first = connect(tablet.deviceInfo());
    first->send(tablet.handshake(tablet.keys));
    ASSERT_TRUE(first->waitForType(QStringLiteral("key_exchange")));
    first->send(tablet.deviceInfoFrame());
    first->send(object({ { "type", "verification_code" }, { "code", json::toStd(server.dialog.viewModel()->code()) },
        { "verificationId", json::toStd(server.connectionIds().value(0)) } }));
    ASSERT_TRUE(first->waitForType(QStringLiteral("verification_response")));
    // The takeover attempt below is meaningful only once the tablet has a validated record, so the
    // test waits for it explicitly.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.getDeviceInfo(tablet.id) && server.getDeviceInfo(tablet.id)->isValidated(); }, 5000));
    // Untrust the tablet so that only the live-claimant rule stands between it and a takeover.
    server.trust.records.remove(tablet.id);

    // Another connection claims the same id with other keys: its handshake is refused.
    auto intruder = connect(std::nullopt);
    const auto stolen = test::TestKeyPair::generate();
    intruder->send(tablet.handshake(stolen));
    settle();
    EXPECT_TRUE(intruder->ofType(QStringLiteral("key_exchange")).empty());
    // The key held for this id must still be the tablet's: replacing it would make later messages
    // for the tablet encrypted to the other connection.
    EXPECT_EQ(server.crypto.getPeerPublicKeyPem(tablet.id), tablet.keys.boxPublicBase64());

    // Its device information for that id changes nothing of the validated record, and its end
    // does not cancel the tablet's transfers.
    Json claim = tablet.deviceInfoFrame();
    // The other connection sends the tablet's id with a changed name, so any influence on the
    // record would show in the name.
    claim["name"] = "Intruder";
    intruder->send(claim);
    settle();
    EXPECT_EQ(server.getDeviceInfo(tablet.id)->name(), QStringLiteral("Pixel 8"));
    // Counting 1 shows that the second connection was not attached to the tablet's id, which is
    // also why its end leaves the transfers alone.
    EXPECT_EQ(server.deviceConnectionCount(tablet.id), 1);
    intruder->socket.close();
    // One live connection is the tablet's own. The wait lets the server process the close before
    // the list of cancelled transfers is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.liveConnectionIds().size() == 1; }, 5000));
    EXPECT_FALSE(server.cancelledTransfersFor().contains(tablet.id));
    EXPECT_FALSE(first->closed);
}

TEST_F(AdmissionEndToEnd, ThirdWrongCodeClosesWithVerificationFailed)
{
    auto client = connect(std::nullopt);
    ASSERT_TRUE(client->waitForType(QStringLiteral("verification_required")));
    const QString id = *json::stringField(*client->last(QStringLiteral("verification_required")), "verificationId");
    const QString code = server.dialog.viewModel()->code();
    // Picks a code that is certain to be wrong: normally 000000, or 111111 in the rare case that
    // 000000 is the real one.
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        client->send(object({ { "type", "verification_code" }, { "code", json::toStd(wrong) },
            { "verificationId", json::toStd(id) } }));
        // The attempt number is passed as the count of responses to wait for. Without it the
        // second round would be satisfied by the answer to the first.
        ASSERT_TRUE(client->waitForType(QStringLiteral("verification_response"), attempt));
        // Spaces the attempts 4 s apart on the server's clock, so they do not all fall on the same
        // instant.
        clock.advance(4s);
    }
    ASSERT_TRUE(client->waitForType(QStringLiteral("disconnect")));
    EXPECT_EQ(*json::stringField(*client->last(QStringLiteral("disconnect")), "reason"),
        QStringLiteral("verification_failed"));
    // As with the changed key, the close comes after the disconnect frame and needs the virtual
    // clock to move.
    clock.advance(100ms);
    EXPECT_TRUE(client->waitForClose());
}

} // namespace
