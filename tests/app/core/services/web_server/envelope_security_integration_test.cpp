// The envelope rules over a real socket against the real LAN server on 127.0.0.1, with a client
// that pairs by code the way another device does: replays are refused also on a new connection,
// expired envelopes and bad signatures are dropped, plain application frames are refused.

#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/messaging_node.h"
#include "tests/support/sodium_envelope_crypto.h"
#include "tests/support/wait_until.h"

#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

using namespace tavlimo;
using test::waitUntil;

namespace {

// One id serves as senderId in the handshake and in the envelopes, as the key for the store lookup
// and in the expected log lines, so these must agree for the checks to mean anything.
const QString kPhone = QStringLiteral("phone_device_1");


// Each test gets its own node and its own phone identity. The keys live as long as the fixture, so
// a second connect() in the same test comes back as the same device and takes the trust challenge
// instead of the code.
struct SecurityFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(node.start()); }

    // Connects, exchanges keys and gets in: by the shown code the first time, by the trust
    // challenge once this device is trusted.
    std::unique_ptr<test::TestWebSocketClient> connect()
    {
        auto client = std::make_unique<test::TestWebSocketClient>();
        // EXPECT is used throughout because gtest's ASSERT macros need a void function and this
        // one returns the client. After a failure the steps below still run.
        EXPECT_TRUE(client->open(test::deviceSocketUrl(node.port(), Json{{"id", json::toStd(kPhone)}, {"name", "Phone"}})));
        EXPECT_TRUE(client->waitForType(QStringLiteral("handshake")));
        // Both public keys go over here: the trust response and the envelope signatures made later
        // use the signing key that belongs to this signingPublicKey.
        client->send(Json{{"type", "handshake"}, {"senderId", json::toStd(kPhone)},
                          {"publicKey", json::toStd(keys.getPublicKeyPem())},
                          {"signingPublicKey", json::toStd(keys.signingPublicKey())}});
        client->send(Json{{"type", "device_info"}, {"id", json::toStd(kPhone)}, {"name", "Phone"},
                          {"deviceType", "Android"}, {"isWebDevice", false}});
        // Which of the two arrives depends on whether the node already trusts the phone, so the
        // wait accepts either and the branch below picks the matching answer.
        EXPECT_TRUE(waitUntil([&] {
            return !client->ofType(QStringLiteral("verification_required")).empty()
                || !client->ofType(QStringLiteral("trust_challenge")).empty();
        }));
        // The signature covers the UTF-8 bytes of the challenge text exactly as received, and the
        // same text is echoed back beside it.
        if (const auto challenge = client->last(QStringLiteral("trust_challenge"))) {
            const QString text = *json::stringField(*challenge, "challenge");
            client->send(Json{{"type", "trust_response"}, {"challenge", json::toStd(text)},
                              {"signature", json::toStd(*keys.signBytes(text.toUtf8()))}});
        } else {
            // The code is read from the node as a user would read it off the screen, and
            // verificationId repeats the one the server sent with its request.
            const auto required = client->last(QStringLiteral("verification_required"));
            client->send(Json{{"type", "verification_code"}, {"code", json::toStd(node.shownCode())},
                              {"verificationId", json::toStd(*json::stringField(*required, "verificationId"))}});
        }
        // The server's own device_info is taken as the sign that the phone is in. Tests may send
        // envelopes only after this point.
        EXPECT_TRUE(client->waitForType(QStringLiteral("device_info")));
        return client;
    }

    // Builds a valid signed envelope. The inner message and the outer frame carry the same time,
    // so a test can age a message through one argument. Each call draws a new 16-byte nonce, so a
    // replay must resend the same Json object and not call this again with the same id.
    Json envelope(const QString& id, const QDateTime& at)
    {
        const Json inner{{"type", "text"}, {"id", json::toStd(id)}, {"senderId", json::toStd(kPhone)},
                         {"content", "hi"}, {"timestamp", json::toStd(iso_time::formatUtc(at))}};
        // Sealed for the node's public key; the signature below is made over the text of the
        // ciphertext field, not over the plain message.
        const auto sealed = keys.encryptMessageWithPeerKey(node.envelopeCrypto->getPublicKeyPem(), json::dump(inner));
        return Json{{"type", "encrypted_message"}, {"senderId", json::toStd(kPhone)},
                    {"ciphertext", json::toStd(sealed->ciphertext)}, {"iv", json::toStd(sealed->iv)},
                    {"signature", json::toStd(*keys.signBytes(sealed->ciphertext.toUtf8()))},
                    {"timestamp", json::toStd(iso_time::formatUtc(at))},
                    {"nonce", json::toStd(base64::encode(uuid::randomBytes(16), base64::Alphabet::UrlSafe))}};
    }

    int stored() const { return int(node.store->getMessagesForDevice(kPhone).size()); }

    // Declared before the node so that the capture exists when the node is built and outlives it,
    // since members are destroyed in reverse order.
    test::LogCapture logs;
    test::SodiumEnvelopeCrypto keys;
    test::MessagingNode node{test::findFreePortBlock(10)};
};

} // namespace

TEST_F(SecurityFixture, ReplayExpiryAndSignatureOverTheWire)
{
    auto first = connect();
    // Kept in a variable because the replay below needs the identical frame, nonce included.
    const Json original = envelope(QStringLiteral("1"), QDateTime::currentDateTimeUtc());
    first->send(original);
    ASSERT_TRUE(waitUntil([&] { return stored() == 1; }));

    // The same frame again, on a new connection of the same (now trusted) device.
    auto second = connect();
    second->send(original);
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Replay attack detected: duplicate nonce from ") + kPhone); }));

    // Seven minutes in the past with a fresh nonce, so age and not replay is the reason for the
    // drop.
    second->send(envelope(QStringLiteral("2"), QDateTime::currentDateTimeUtc().addSecs(-7 * 60)));
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Received expired message from ") + kPhone); }));

    // Nonce and time are fresh and only the signature is swapped for one by another key over other
    // bytes, so the signature check alone can refuse it.
    Json forged = envelope(QStringLiteral("3"), QDateTime::currentDateTimeUtc());
    test::SodiumEnvelopeCrypto stranger;
    forged["signature"] = json::toStd(*stranger.signBytes(QByteArray("x")));
    second->send(forged);
    ASSERT_TRUE(waitUntil([&] {
        return logs.contains(LogLevel::Severe, QStringLiteral("🔒 SECURITY(R7): dropping message from ") + kPhone);
    }));

    // A good message after three dropped ones shows that the connection survived them. The count
    // goes from 1 to 2, so messages 2 and 3 were not stored.
    second->send(envelope(QStringLiteral("4"), QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(waitUntil([&] { return stored() == 2; }));
    EXPECT_EQ(node.store->getMessagesForDevice(kPhone).last().id(), QStringLiteral("4"));
}

TEST_F(SecurityFixture, PlainTextAfterAuthorisationIsRefused)
{
    auto client = connect();
    client->send(Json{{"type", "text"}, {"id", "9"}, {"senderId", json::toStd(kPhone)}, {"content", "plain"}});
    ASSERT_TRUE(client->waitForType(QStringLiteral("error")));
    const Json error = *client->last(QStringLiteral("error"));
    EXPECT_EQ(error["code"], "ENCRYPTION_REQUIRED");
    // The error frame has already arrived by now, so the refusal is decided and the count is not
    // read too early.
    EXPECT_EQ(stored(), 0);
}
