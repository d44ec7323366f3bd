/*
 * Drives EncryptedEnvelopeHandler directly, without a socket. The fixture's peer seals and signs
 * an inner message, deliver() passes the frame to the handler and runs pending events, and the
 * tests then read the outcome from the message store, the fake view, the replay table and the log.
 * Text reaches the store once its connection has presented keys and been admitted; the tests take
 * these conditions away one at a time. Envelope age and the life of replay keys both follow the
 * virtual clock, so a test moves time by hand.
 */
#include "app/core/services/web_server/messaging/encrypted_envelope_handler.h"

#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"
#include "tests/support/fake_pipeline_view.h"
#include "tests/support/log_capture.h"
#include "tests/support/sodium_envelope_crypto.h"
#include "tests/support/virtual_clock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

const QString kServer = QStringLiteral("server_A");
const QString kPeer = QStringLiteral("web_peer");

// This device (the server side) receiving from one peer whose keys the peer's connection
// presented, on a virtual clock.
struct EnvelopeFixture : ::testing::Test {
    // The start is noon UTC but kept as local time, so on a machine outside UTC the conversions in
    // the age and stamp tests do real work.
    test::VirtualClock clock{QDateTime(QDate(2025, 6, 1), QTime(12, 0, 0), QTimeZone::utc()).toLocalTime()};
    test::SodiumEnvelopeCrypto server;
    test::SodiumEnvelopeCrypto peer;
    test::FakePipelineView view{kServer};
    ReplayCache replay{clock};
    MessageStoreService store{[] { return kServer; }, {}};
    OutboundMessageSender sender{view, server, clock};
    // Declaration order matters here: sender and handler are initialised from the members above
    // them, so those have to be constructed first.
    EncryptedEnvelopeHandler handler{{view, server, sender, replay, store, nullptr, clock}};
    test::LogCapture logs;

    // Presents both of the peer's keys and then admits the connection as kPeer. Each call adds
    // another connection for the same device, which the replay test uses to send one frame over
    // two of them.
    QObject* admittedPeerConnection()
    {
        QObject* c = view.addConnection();
        presented_keys::set(c, peer.getPublicKeyPem().value(), peer.signingPublicKey());
        view.admit(c, kPeer);
        return c;
    }

    // An envelope from the peer to this device, as the browser client writes it.
    Json envelope(const Json& inner, const QDateTime& at, bool withNonce = true, bool signedByPeer = true)
    {
        const auto sealed = peer.encryptMessageWithPeerKey(server.getPublicKeyPem().value(), json::dump(inner));
        Json e;
        e["type"] = "encrypted_message";
        e["senderId"] = json::toStd(kPeer);
        e["ciphertext"] = json::toStd(sealed->ciphertext);
        e["iv"] = json::toStd(sealed->iv);
        // Only the ciphertext text is signed. Tests can therefore rewrite the timestamp or nonce
        // of a finished envelope and still have a valid signature, so that a refusal comes from
        // the rule under test.
        if (signedByPeer)
            e["signature"] = json::toStd(*peer.signBytes(sealed->ciphertext.toUtf8()));
        e["timestamp"] = json::toStd(iso_time::formatUtc(at));
        // 16 random bytes make at most 24 base64 characters, padding included; the overlong nonce
        // in a later test is one character more.
        if (withNonce)
            e["nonce"] = json::toStd(base64::encode(uuid::randomBytes(16), base64::Alphabet::UrlSafe, true));
        return e;
    }

    // The inner timestamp is fixed at one minute before the clock's start. The age tests change
    // the envelope's outer stamp, and that is the one the handler judges.
    static Json text(const QString& id, const QString& content = QStringLiteral("hi"))
    {
        return Json{{"type", "text"}, {"id", json::toStd(id)}, {"senderId", json::toStd(kPeer)},
                    {"content", json::toStd(content)}, {"timestamp", "2025-06-01T11:59:00.000Z"}};
    }

    void deliver(QObject* c, const Json& frame)
    {
        // Pending events run before returning, so whatever the handler leaves to the event loop is
        // done when the caller looks at the results.
        handler.handleEncryptedMessage(c, frame);
        test::drainEvents();
    }
};

} // namespace

TEST_F(EnvelopeFixture, TextFromAuthorisedPeerIsStoredUnderThePeerAndPublished)
{
    QObject* c = admittedPeerConnection();
    deliver(c, envelope(text(QStringLiteral("100"), QStringLiteral("héllo")), clock.now()));
    const auto list = store.getMessagesForDevice(kPeer);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].content(), QStringLiteral("héllo"));
    // The inner message names no receiver; the stored one carries this device's own id.
    EXPECT_EQ(list[0].receiverId(), kServer);
    ASSERT_EQ(view.published.size(), 1u);
    EXPECT_EQ(view.published[0]["_authorizedSenderId"], json::toStd(kPeer));
    // Decrypted content must stay out of the log.
    EXPECT_FALSE(logs.mentions(QStringLiteral("héllo")));
}

TEST_F(EnvelopeFixture, ReplaysAreRefusedAlsoOnAnotherConnectionAndWithoutNonce)
{
    QObject* first = admittedPeerConnection();
    QObject* second = admittedPeerConnection();
    const Json withNonce = envelope(text(QStringLiteral("1")), clock.now());
    const Json noNonce = envelope(text(QStringLiteral("2")), clock.now(), false);
    deliver(first, withNonce);
    deliver(second, withNonce);
    deliver(first, noNonce);
    // Same ciphertext, no nonce, and a timestamp one second later. It must still count as a
    // replay, so the key used in place of a nonce cannot depend on the timestamp, which a resender
    // could change without breaking the signature.
    Json sameCiphertext = noNonce;
    sameCiphertext["timestamp"] = json::toStd(iso_time::formatUtc(clock.now().addSecs(1)));
    deliver(second, sameCiphertext);
    EXPECT_EQ(store.getMessagesForDevice(kPeer).size(), 2);
    // Four deliveries, two stored and two refused. The frame without a nonce is logged with the
    // same "duplicate nonce" words.
    EXPECT_EQ(logs.count(QStringLiteral("Replay attack detected: duplicate nonce from web_peer")), 2);
}

TEST_F(EnvelopeFixture, AgeIsMeasuredOnAbsoluteTimeWhateverZoneTheSenderWrites)
{
    QObject* c = admittedPeerConnection();
    const QDateTime now = clock.now();
    struct Case {
        QString stamp;
        bool accepted;
    };
    // An age of 5 min 59 s passes and 6 min fails, while ten minutes ahead still passes. For the
    // zoned stamps, 11:58 UTC is written as 20:58+09:00 or 06:58-05:00; if the offset were
    // ignored, the first would look nine hours ahead and the second five hours old, and both would
    // be refused.
    const Case cases[] = {
        {iso_time::formatUtc(now.addSecs(-(5 * 60 + 59))), true},
        {iso_time::formatUtc(now.addSecs(-6 * 60)), false},
        {iso_time::formatUtc(now.addSecs(10 * 60)), true},
        // The same instant two minutes ago, written by a sender nine hours ahead of UTC.
        {now.addSecs(-120).toTimeZone(QTimeZone(9 * 3600)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz+09:00")), true},
        {now.addSecs(-120).toTimeZone(QTimeZone(-5 * 3600)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz-05:00")), true},
        {now.addSecs(-7 * 60).toTimeZone(QTimeZone(9 * 3600)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz+09:00")), false},
    };
    int n = 0;
    for (const Case& k : cases) {
        // Each case gets its own id and a freshly sealed envelope, so neither the duplicate check
        // nor the replay check can hide the result of the age check.
        Json e = envelope(text(QString::number(++n)), now);
        e["timestamp"] = json::toStd(k.stamp);
        deliver(c, e);
        // The store fills up over the loop, so the expected size is the cases sent so far less
        // those refused: 2 - 1 = 1 after the second case and 6 - 2 = 4 after the last.
        EXPECT_EQ(store.getMessagesForDevice(kPeer).size(), n - [&] {
            int refused = 0;
            for (int i = 0; i < n; ++i)
                refused += cases[i].accepted ? 0 : 1;
            return refused;
        }()) << k.stamp.toStdString();
    }
    EXPECT_EQ(logs.count(QStringLiteral("Received expired message from web_peer")), 2);
}

TEST_F(EnvelopeFixture, ExpiredEnvelopeDoesNotConsumeItsNonce)
{
    QObject* c = admittedPeerConnection();
    Json e = envelope(text(QStringLiteral("1")), clock.now());
    // Ten minutes old. The age check has to come before the nonce is recorded, so that expired
    // frames take no room in the replay table.
    e["timestamp"] = json::toStd(iso_time::formatUtc(clock.now().addSecs(-600)));
    deliver(c, e);
    EXPECT_FALSE(replay.contains(json::toQString(e["nonce"].get<std::string>())));
}

TEST_F(EnvelopeFixture, NonceOfAFutureStampedEnvelopeOutlivesItsAcceptance)
{
    QObject* c = admittedPeerConnection();
    const Json e = envelope(text(QStringLiteral("1")), clock.now().addSecs(10 * 60));
    deliver(c, e);
    ASSERT_EQ(store.getMessagesForDevice(kPeer).size(), 1);
    // Fifteen minutes on, the plain eleven-minute window would have forgotten the nonce while the
    // envelope, stamped five minutes before then, passes the age check.
    clock.advance(std::chrono::minutes(15));
    // It is now 12:15 and the envelope is stamped 12:10, so its age alone would let it through;
    // the remembered nonce is what refuses it.
    deliver(c, e);
    EXPECT_TRUE(logs.contains(QStringLiteral("Replay attack detected")));
    // Once the envelope could no longer be accepted the key goes.
    clock.advance(std::chrono::minutes(15));
    // At 12:30 the stamp is twenty minutes old. No frame was delivered since the clock moved, so
    // the key has to go by the passing of time alone.
    EXPECT_EQ(replay.size(), 0);
}

// A stamp further ahead than any clock we believe would keep its key for as long: the envelope is
// dropped before its nonce is taken, and nonces longer than their form never reach the table.
TEST_F(EnvelopeFixture, FarFutureStampsAndOverlongNoncesAreDroppedBeforeTheTable)
{
    QObject* c = admittedPeerConnection();
    // Eleven minutes ahead is refused, whereas the ten minutes used in the tests above are
    // accepted.
    Json ahead = envelope(text(QStringLiteral("1")), clock.now().addSecs(11 * 60));
    deliver(c, ahead);
    Json year9999 = envelope(text(QStringLiteral("2")), clock.now());
    year9999["timestamp"] = "9999-12-31T23:59:59.000Z";
    deliver(c, year9999);
    Json longNonce = envelope(text(QStringLiteral("3")), clock.now());
    // 25 characters, one over the padded form of 16 bytes. The envelope is otherwise valid and is
    // dropped as a whole; its nonce is not cut to fit.
    longNonce["nonce"] = std::string(25, 'A');
    deliver(c, longNonce);
    EXPECT_TRUE(store.getMessagesForDevice(kPeer).isEmpty());
    EXPECT_EQ(replay.size(), 0);
    EXPECT_EQ(logs.count(QStringLiteral("Received message stamped too far ahead from web_peer")), 2);
    EXPECT_TRUE(logs.contains(QStringLiteral("Dropping a nonce longer than its form from web_peer")));
}

TEST_F(EnvelopeFixture, PresentedKeyRules)
{
    // Never presented an encryption key: L-2 warning and a fresh handshake request, nothing opened.
    QObject* bare = view.addConnection();
    // Admission alone is not enough: this connection is authorised as kPeer, but there is no key
    // on it to open the envelope with.
    view.admit(bare, kPeer);
    deliver(bare, envelope(text(QStringLiteral("1")), clock.now()));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("SECURITY(L-2): 本连接从未出示加密公钥（自报 senderId=web_peer）")));
    ASSERT_EQ(view.sent[bare].size(), 1);
    const Json handshake = *json::parse(view.sent[bare][0]);
    EXPECT_EQ(handshake["type"], "handshake");
    EXPECT_EQ(handshake["publicKey"], json::toStd(server.getPublicKeyPem().value()));
    // The handshake request offers the encryption key alone, with neither a signing key nor a
    // signature.
    EXPECT_FALSE(handshake.contains("signingPublicKey"));
    EXPECT_FALSE(handshake.contains("signature"));

    // An encryption key but no signing key: a signed envelope is dropped, an unsigned one opens.
    QObject* noSigning = view.addConnection();
    // An empty signing key stands for one that was not presented.
    presented_keys::set(noSigning, peer.getPublicKeyPem().value(), QString());
    view.admit(noSigning, kPeer);
    // With no key to check it against, a signature that is present leads to a drop; the envelope
    // is not treated as if it were unsigned.
    deliver(noSigning, envelope(text(QStringLiteral("2")), clock.now()));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("报文带签名，但本连接从未出示签名公钥")));
    deliver(noSigning, envelope(text(QStringLiteral("3")), clock.now(), true, false));
    ASSERT_EQ(store.getMessagesForDevice(kPeer).size(), 1);
    EXPECT_EQ(store.getMessagesForDevice(kPeer)[0].id(), QStringLiteral("3"));
}

TEST_F(EnvelopeFixture, BadSignatureIsDroppedWithItsSecurityLogAndNonceConsumed)
{
    QObject* c = admittedPeerConnection();
    Json e = envelope(text(QStringLiteral("1")), clock.now());
    test::SodiumEnvelopeCrypto other;
    // A well-formed signature over the right ciphertext, but made with another key pair, so the
    // failure comes from verification and not from parsing.
    e["signature"] = json::toStd(*other.signBytes(json::toQString(e["ciphertext"].get<std::string>()).toUtf8()));
    deliver(c, e);
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("🔒 SECURITY(R7): dropping message from web_peer — signature verification failed")));
    EXPECT_TRUE(store.getMessagesForDevice(kPeer).isEmpty());
    // The nonce is recorded before the signature is checked, so a frame that fails verification
    // has used it up. Together with the expired case this fixes the order: age, nonce, signature.
    EXPECT_TRUE(replay.contains(json::toQString(e["nonce"].get<std::string>())));
}

TEST_F(EnvelopeFixture, BeforeAuthorisationOnlyHeartbeatsAndAttestationPass)
{
    QObject* c = view.addConnection();
    // Keys are presented but admit() is not called, so envelopes can be opened while the
    // connection has no authorised identity.
    presented_keys::set(c, peer.getPublicKeyPem().value(), peer.signingPublicKey());
    // The log names the inner type, so the envelope was opened first and then dropped by the gate
    // on what it contained.
    deliver(c, envelope(text(QStringLiteral("1")), clock.now()));
    EXPECT_TRUE(logs.contains(QStringLiteral("🔒 SECURITY(L-1): 连接未授权（ConnectionGateDecision.denyUnauthorized），丢弃密文内层消息 type=text，不断开连接")));

    // The inner senderId differs from the envelope's on purpose, so that the receiver of the reply
    // shows which of the two was used.
    deliver(c, envelope(Json{{"type", "heartbeat"}, {"senderId", "claimed_id"}}, clock.now()));
    EXPECT_EQ(view.heartbeats[c], 1);
    // One frame in all: the refused text drew no answer, and the heartbeat's reply is itself an
    // encrypted envelope.
    ASSERT_EQ(view.sent[c].size(), 1);
    const Json reply = *json::parse(view.sent[c][0]);
    EXPECT_EQ(reply["type"], "encrypted_message");
    EXPECT_EQ(reply["senderId"], json::toStd(kServer));
    const auto inner = peer.decryptMessageWithPeerKey(server.getPublicKeyPem().value(), json::toQString(reply["ciphertext"].get<std::string>()),
                                                      json::toQString(reply["iv"].get<std::string>()));
    ASSERT_TRUE(inner);
    const Json heartbeatReply = *json::parse(*inner);
    EXPECT_EQ(heartbeatReply["type"], "heartbeat_reply");
    // Addressed to the envelope's own claim, the only identity such a connection has shown.
    EXPECT_EQ(heartbeatReply["receiverId"], json::toStd(kPeer));

    deliver(c, envelope(Json{{"type", "account_attest_request"}, {"x", 1}}, clock.now()));
    // An attestation request goes to its own hook on the view. It passes the gate without being
    // published or stored as a message.
    EXPECT_EQ(view.attestations.size(), 1u);
    EXPECT_TRUE(view.published.empty());
    EXPECT_TRUE(store.getMessagesForDevice(kPeer).isEmpty());
}

TEST_F(EnvelopeFixture, DoubleEncodedTextIsStoredButNotPublished)
{
    QObject* c = admittedPeerConnection();
    // The inner JSON is dumped, wrapped as a JSON string and dumped again by envelope(), so the
    // first parse yields a string that must be parsed once more to reach the message.
    deliver(c, envelope(Json(json::toStd(json::dump(text(QStringLiteral("7"))))), clock.now()));
    EXPECT_EQ(store.getMessagesForDevice(kPeer).size(), 1);
    EXPECT_TRUE(view.published.empty());
}

TEST_F(EnvelopeFixture, DuplicatesAreRecognisedPerSendingDeviceAndAttributionFollowsAuthorisation)
{
    QObject* c = admittedPeerConnection();
    // This device's own message to the peer and a message from another device share the id.
    store.addMessage(MessageModel(QStringLiteral("555"), kServer, kPeer, QStringLiteral("x"), MessageType::text, clock.now()));
    store.addMessage(MessageModel(QStringLiteral("555"), QStringLiteral("other_device"), kServer, QStringLiteral("y"),
                                  MessageType::text, clock.now()));

    // The text claims to come from other_device, which already has a message 555. If the duplicate
    // check went by that claim, this message would be skipped as already known; it goes by the
    // authorised id, so the message is stored under web_peer.
    Json spoofed = text(QStringLiteral("555"));
    spoofed["deviceId"] = "other_device";
    deliver(c, envelope(spoofed, clock.now()));
    EXPECT_TRUE(logs.contains(QStringLiteral("🔒 SECURITY(L-1): 文本消息自报发送者 other_device 与本连接被授权的身份 web_peer 不符 —— 按授权身份归属")));
    // Now web_peer itself has a 555 in the store, so the same id from the same device is a
    // duplicate.
    deliver(c, envelope(text(QStringLiteral("555")), clock.now()));
    EXPECT_TRUE(logs.contains(QStringLiteral("消息已存在，跳过: ID=555")));

    const auto list = store.getMessagesForDevice(kPeer);
    // The two entries are this device's own message to the peer and the spoofed one under its
    // authorised sender. The count for other_device below stays at one, so nothing was added in
    // its name.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].senderId(), kPeer);
    EXPECT_EQ(store.getMessagesForDevice(QStringLiteral("other_device")).size(), 1);
}

TEST_F(EnvelopeFixture, MalformedEnvelopesAreLoggedAndNeverRaise)
{
    QObject* c = admittedPeerConnection();
    // In turn: no senderId, a senderId that is a number, a timestamp that cannot be parsed, and a
    // ciphertext that is a number. Each must end in one log line, with no exception leaving the
    // handler.
    const Json bad[] = {
        Json{{"type", "encrypted_message"}},
        Json{{"type", "encrypted_message"}, {"senderId", 5}},
        Json{{"type", "encrypted_message"}, {"senderId", "x"}, {"timestamp", "yesterday"}},
        Json{{"type", "encrypted_message"}, {"senderId", "x"}, {"ciphertext", 12}},
    };
    for (const Json& frame : bad)
        deliver(c, frame);
    EXPECT_EQ(logs.count(QStringLiteral("🔒 [ENCRYPTED] Failed to handle encrypted message: ")), 4);
    // The fields here have the right types but ciphertext and iv are absent, which is reported by
    // its own message and not by the general failure line.
    deliver(c, Json{{"type", "encrypted_message"}, {"senderId", "x"}, {"nonce", "n1"}});
    EXPECT_TRUE(logs.contains(QStringLiteral("Missing ciphertext or IV in encrypted message from x")));
}
