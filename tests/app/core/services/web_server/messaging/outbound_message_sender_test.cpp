/*
 * Sends messages through an OutboundMessageSender wired to a fake view, working encryption keys
 * and a virtual clock, then inspects the frames left in view.sent for each connection. The fixture
 * makes connections with or without a presented key, and the tests open the resulting envelopes
 * with the receiver's keys to prove who can read them. Refusals are checked three ways: by the
 * return value, by an outbox that stays unchanged and by the captured log text. The log texts are
 * matched literally, so rewording a message in the sender breaks these tests.
 */
#include "app/core/services/web_server/messaging/outbound_message_sender.h"

#include "tests/support/fake_pipeline_view.h"
#include "tests/support/log_capture.h"
#include "tests/support/sodium_envelope_crypto.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

const QString kServer = QStringLiteral("server_A");

// A device's keys that count encryptions and can be told to fail them.
class CountingCrypto final : public test::SodiumEnvelopeCrypto {
public:
    std::optional<PeerEncryptedText> encryptMessageWithPeerKey(const QString& key, const QString& text) const override
    {
        // Counted before the failure check, so an encryption that is told to fail still counts as
        // an attempt.
        ++encryptions;
        if (failFor == key)
            return std::nullopt;
        return SodiumEnvelopeCrypto::encryptMessageWithPeerKey(key, text);
    }
    mutable int encryptions = 0;
    QString failFor;
};

struct SenderFixture : ::testing::Test {
    test::VirtualClock clock;
    CountingCrypto crypto;
    test::FakePipelineView view{kServer};
    // Built from the three members above it. Members are constructed in declaration order and
    // destroyed in reverse, so moving this line up would hand the sender objects that do not exist
    // yet.
    OutboundMessageSender sender{view, crypto, clock};
    test::SodiumEnvelopeCrypto peerA, peerB;
    test::LogCapture logs;

    // Adds a connection, registers its keys and only then admits it under the device name. Null
    // keys give an admitted connection that never presented one, which is the case the refusal
    // tests need. The returned pointer is also the index into view.sent.
    QObject* connectionOf(const QString& device, const test::SodiumEnvelopeCrypto* keys)
    {
        QObject* c = view.addConnection();
        if (keys)
            sender.registerPresentedKeys(c, keys->getPublicKeyPem().value(), keys->signingPublicKey());
        view.admit(c, device);
        return c;
    }

    // Checks the outer envelope, then decrypts it with the given receiver's keys and returns the
    // inner message. A text these keys cannot decrypt gives a null Json. The frame itself must be
    // valid JSON.
    Json openedBy(const test::SodiumEnvelopeCrypto& keys, const QString& frame)
    {
        const Json envelope = *json::parse(frame);
        EXPECT_EQ(envelope["type"], "encrypted_message");
        EXPECT_EQ(envelope["senderId"], json::toStd(kServer));
        EXPECT_FALSE(envelope.contains("nonce"));
        const QString ciphertext = json::toQString(envelope["ciphertext"].get<std::string>());
        // The signature covers the ciphertext as the string that stands in the envelope, so it is
        // checked on that string and needs no decryption first.
        EXPECT_TRUE(keys.verifyTextWithKey(crypto.signingPublicKey(), ciphertext,
                                           json::toQString(envelope["signature"].get<std::string>())));
        const auto text = keys.decryptMessageWithPeerKey(crypto.getPublicKeyPem().value(), ciphertext,
                                                         json::toQString(envelope["iv"].get<std::string>()));
        return text ? *json::parse(*text) : Json();
    }
};

} // namespace

TEST_F(SenderFixture, OneEncryptionPerPresentedKey)
{
    QObject* a1 = connectionOf(QStringLiteral("dev"), &peerA);
    QObject* a2 = connectionOf(QStringLiteral("dev"), &peerA);
    QObject* b = connectionOf(QStringLiteral("dev"), &peerB);
    EXPECT_TRUE(sender.sendToDevice(QStringLiteral("dev"), Json{{"type", "text"}, {"content", "x"}}));
    // Three connections but two distinct keys: a1 and a2 share peerA's and b has peerB's, so two
    // encryptions serve all three.
    EXPECT_EQ(crypto.encryptions, 2);
    ASSERT_EQ(view.sent[a1].size(), 1);
    // Identical frames show that one sealed envelope was written to both connections.
    EXPECT_EQ(view.sent[a1], view.sent[a2]);
    EXPECT_NE(view.sent[a1], view.sent[b]);
    EXPECT_EQ(openedBy(peerA, view.sent[a1][0])["content"], "x");
    EXPECT_EQ(openedBy(peerB, view.sent[b][0])["content"], "x");
    // peerA's key is listed once although two connections presented it, and the keys come in the
    // order they were presented.
    EXPECT_EQ(sender.presentedEncryptionKeysForDevice(QStringLiteral("dev")),
              (QStringList{peerA.getPublicKeyPem().value(), peerB.getPublicKeyPem().value()}));
}

TEST_F(SenderFixture, RefusalsAndPlainTextWrapping)
{
    QObject* keyless = connectionOf(QStringLiteral("bare"), nullptr);
    EXPECT_FALSE(sender.sendToDevice(QStringLiteral("bare"), Json{{"type", "text"}}));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("🔒 SECURITY(L-2): bare 有 1 条连接从未出示加密公钥")));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("一条都没发出去")));
    EXPECT_TRUE(view.sent[keyless].isEmpty());

    EXPECT_FALSE(sender.sendToDevice(QStringLiteral("nobody"), Json{{"type", "text"}}));
    EXPECT_TRUE(logs.contains(QStringLiteral("找不到设备信息: nobody")));

    QObject* a = connectionOf(QStringLiteral("dev"), &peerA);
    // The connection has a usable key here, so the refusal comes from the message type alone.
    EXPECT_FALSE(sender.sendToDevice(QStringLiteral("dev"), Json{{"type", "encrypted_message"}}));
    EXPECT_TRUE(logs.contains(QStringLiteral("Attempting to double-encrypt message")));
    EXPECT_TRUE(view.sent[a].isEmpty());

    EXPECT_TRUE(sender.sendToDevice(QStringLiteral("dev"), Json("plain words")));
    // A bare JSON string is no object, so it travels wrapped under "data".
    EXPECT_EQ(openedBy(peerA, view.sent[a][0]), (Json{{"data", "plain words"}}));

    crypto.failFor = peerA.getPublicKeyPem().value();
    EXPECT_FALSE(sender.sendToDevice(QStringLiteral("dev"), Json{{"type", "text"}}));
    // The one frame is the earlier "plain words"; the failed encryption added nothing, not even an
    // unencrypted copy.
    EXPECT_EQ(view.sent[a].size(), 1);
}

TEST_F(SenderFixture, BroadcastSkipsFailuresAndNeverWritesToUnverifiedSockets)
{
    QObject* a = connectionOf(QStringLiteral("dev1"), &peerA);
    QObject* dead = connectionOf(QStringLiteral("dev2"), &peerB);
    // This connection is admitted and has a key, so the message gets as far as the write and fails
    // there. The frame expected on a shows that one broken socket does not end the broadcast.
    view.failWritesOn(dead);
    view.addDeviceRecord(QStringLiteral("offline"));
    // Neither admitted nor given a key, so it is the single connection that the refusal counted
    // below can come from.
    QObject* stranger = view.addConnection();
    sender.broadcast(Json{{"type", "background_mode_status"}});
    EXPECT_EQ(view.sent[a].size(), 1);
    EXPECT_TRUE(view.sent[stranger].isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to send encrypted message to connection: socket closed")));
    EXPECT_TRUE(logs.contains(QStringLiteral("设备没有活动连接: Device offline (offline)")));
    EXPECT_EQ(logs.count(QStringLiteral("Refusing to send unencrypted message to unverified connection")), 1);
}

TEST_F(SenderFixture, RawFramesGoOnlyToConnectionsThatPresentedTheKey)
{
    QObject* a = connectionOf(QStringLiteral("dev"), &peerA);
    QObject* b = connectionOf(QStringLiteral("dev"), &peerB);
    // Both connections belong to the same device; the key alone picks b. The bytes arrive
    // unchanged, with no envelope put around them.
    EXPECT_TRUE(sender.sendRawStringToDevice(QStringLiteral("dev"), peerB.getPublicKeyPem().value(), QByteArrayLiteral("{\"chunk\":1}")));
    EXPECT_TRUE(view.sent[a].isEmpty());
    EXPECT_EQ(view.sent[b], QStringList{QStringLiteral("{\"chunk\":1}")});
    test::SodiumEnvelopeCrypto unknown;
    EXPECT_FALSE(sender.sendRawStringToDevice(QStringLiteral("dev"), unknown.getPublicKeyPem().value(), QByteArrayLiteral("{}")));
    EXPECT_TRUE(logs.contains(QStringLiteral("裸发已加密块失败：没有出示这把钥的可用连接: dev")));
}

TEST_F(SenderFixture, HeartbeatReplyNeedsAPresentedKeyAndStaysOnItsSocket)
{
    QObject* keyless = connectionOf(QStringLiteral("dev"), nullptr);
    sender.replyHeartbeatOnSocket(keyless, QStringLiteral("dev"));
    EXPECT_TRUE(view.sent[keyless].isEmpty());

    QObject* a = connectionOf(QStringLiteral("dev"), &peerA);
    // Shares both device and key with a, so an empty outbox here proves the reply is addressed to
    // the socket and not to the device.
    QObject* other = connectionOf(QStringLiteral("dev"), &peerA);
    sender.replyHeartbeatOnSocket(a, QStringLiteral("dev"));
    ASSERT_EQ(view.sent[a].size(), 1);
    EXPECT_TRUE(view.sent[other].isEmpty());
    const Json reply = openedBy(peerA, view.sent[a][0]);
    EXPECT_EQ(reply["type"], "heartbeat_reply");
    EXPECT_EQ(reply["protocolVersion"], "1.0");
    EXPECT_EQ(reply["receiverId"], "dev");
}
