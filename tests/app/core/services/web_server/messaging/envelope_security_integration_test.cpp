// The envelope rules over a real socket against the real LAN server on 127.0.0.1, with a client
// that pairs by code the way another device does: replays are refused also on a new connection,
// expired envelopes and bad signatures are dropped, plain application frames are refused.

#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/messaging_node.h"
#include "tests/support/envelope_client.h"
#include "tests/support/sodium_envelope_crypto.h"
#include "tests/support/wait_until.h"

#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

using namespace tavlimo;
using test::waitUntil;

namespace {

const QString kPhone = QStringLiteral("phone_device_1");


struct SecurityFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(node.start()); }

    // A new connection of the phone, let in by the shown code the first time and by the trust
    // challenge once this device is trusted.
    test::TestWebSocketClient& connect()
    {
        EXPECT_TRUE(phone.connect());
        return phone.socket();
    }

    Json envelope(const QString& id, const QDateTime& at)
    {
        const Json inner{{"type", "text"}, {"id", json::toStd(id)}, {"senderId", json::toStd(kPhone)},
                         {"content", "hi"}, {"timestamp", json::toStd(iso_time::formatUtc(at))}};
        return phone.seal(inner, at);
    }

    int stored() const { return int(node.store->getMessagesForDevice(kPhone).size()); }

    test::LogCapture logs;
    test::MessagingNode node{test::findFreePortBlock(10)};
    test::EnvelopeClient phone{node, kPhone};
};

} // namespace

TEST_F(SecurityFixture, ReplayExpiryAndSignatureOverTheWire)
{
    auto& first = connect();
    const Json original = envelope(QStringLiteral("1"), QDateTime::currentDateTimeUtc());
    first.send(original);
    ASSERT_TRUE(waitUntil([&] { return stored() == 1; }));

    // The same frame again, on a new connection of the same (now trusted) device.
    auto& second = connect();
    second.send(original);
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Replay attack detected: duplicate nonce from ") + kPhone); }));

    second.send(envelope(QStringLiteral("2"), QDateTime::currentDateTimeUtc().addSecs(-7 * 60)));
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Received expired message from ") + kPhone); }));

    Json forged = envelope(QStringLiteral("3"), QDateTime::currentDateTimeUtc());
    test::SodiumEnvelopeCrypto stranger;
    forged["signature"] = json::toStd(*stranger.signBytes(QByteArray("x")));
    second.send(forged);
    ASSERT_TRUE(waitUntil([&] {
        return logs.contains(LogLevel::Severe, QStringLiteral("🔒 SECURITY(R7): dropping message from ") + kPhone);
    }));

    second.send(envelope(QStringLiteral("4"), QDateTime::currentDateTimeUtc()));
    ASSERT_TRUE(waitUntil([&] { return stored() == 2; }));
    EXPECT_EQ(node.store->getMessagesForDevice(kPhone).last().id(), QStringLiteral("4"));
}

TEST_F(SecurityFixture, PlainTextAfterAuthorisationIsRefused)
{
    auto& client = connect();
    client.send(Json{{"type", "text"}, {"id", "9"}, {"senderId", json::toStd(kPhone)}, {"content", "plain"}});
    ASSERT_TRUE(client.waitForType(QStringLiteral("error")));
    const Json error = *client.last(QStringLiteral("error"));
    EXPECT_EQ(error["code"], "ENCRYPTION_REQUIRED");
    EXPECT_EQ(stored(), 0);
}
