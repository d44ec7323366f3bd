// The real program, started as a user starts it, with one device already in its trust store:
// that device comes back over a real WebSocket on 127.0.0.1 without a code and its encrypted
// text is taken in; a device the store does not know is asked for a code and is not let in.
// It catches a start-up that builds the server but leaves admission or the pipeline unwired.

#include "app/core/utils/base64.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"
#include "tests/support/app_run.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/sodium_envelope_crypto.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tavlimo {
namespace {

using test::waitUntil;

// The other device: its own keys and the frames it speaks.
struct Peer {
    QString id;
    test::SodiumEnvelopeCrypto keys;

    QUrl url(int port) const
    {
        return test::deviceSocketUrl(port, Json { { "id", json::toStd(id) }, { "name", "Pixel 8" } });
    }
    Json handshake() const
    {
        return Json { { "type", "handshake" }, { "senderId", json::toStd(id) },
            { "publicKey", json::toStd(keys.getPublicKeyPem().value()) },
            { "signingPublicKey", json::toStd(keys.signingPublicKey()) } };
    }
    Json deviceInfo() const
    {
        return Json { { "type", "device_info" }, { "id", json::toStd(id) }, { "name", "Pixel 8" },
            { "deviceType", "android" }, { "isWebDevice", false } };
    }
    // A chat text sealed to `serverKey` and signed, as a device sends it.
    Json textEnvelope(const QString& serverKey, const QString& messageId, const QString& content) const
    {
        const QString now = iso_time::formatUtc(QDateTime::currentDateTimeUtc());
        const Json inner { { "type", "text" }, { "id", json::toStd(messageId) }, { "senderId", json::toStd(id) },
            { "content", json::toStd(content) }, { "timestamp", json::toStd(now) } };
        const auto sealed = keys.encryptMessageWithPeerKey(serverKey, json::dump(inner));
        if (!sealed)
            return Json::object();
        return Json { { "type", "encrypted_message" }, { "senderId", json::toStd(id) },
            { "ciphertext", json::toStd(sealed->ciphertext) }, { "iv", json::toStd(sealed->iv) },
            { "signature", json::toStd(*keys.signBytes(sealed->ciphertext.toUtf8())) },
            { "timestamp", json::toStd(now) },
            { "nonce", json::toStd(base64::encode(uuid::randomBytes(16), base64::Alphabet::UrlSafe)) } };
    }
};

class ReturningDeviceIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto reason = test::whyTheServerCannotStartHere())
            GTEST_SKIP() << *reason;
        ASSERT_TRUE(home_.isValid());
        trustInTheProgramsStore(trusted_);

        app_ = std::make_unique<test::AppRun>(home_.path());
        const auto port = app_->listeningPort();
        ASSERT_TRUE(port) << app_->output().toStdString();
        port_ = *port;
    }

    void trustInTheProgramsStore(const Peer& peer)
    {
        test::trustInProgramStore(home_.path(), peer.id, QStringLiteral("Pixel 8"), QStringLiteral("android"),
                                  peer.keys.getPublicKeyPem().value(), peer.keys.signingPublicKey());
    }

    // Opens a connection, takes the program's handshake, presents the keys and this device, and
    // waits for the program's first demand: a trust challenge or a code.
    std::unique_ptr<test::TestWebSocketClient> connect(const Peer& peer)
    {
        auto client = std::make_unique<test::TestWebSocketClient>();
        // A server that accepts the socket but never admits it sends no handshake.
        if (!client->open(peer.url(port_))
            || !waitUntil([&] { return !client->ofType(QStringLiteral("handshake")).empty(); })) {
            ADD_FAILURE() << "no handshake\n" << app_->output().toStdString();
            return client;
        }
        client->send(peer.handshake());
        client->send(peer.deviceInfo());
        EXPECT_TRUE(waitUntil([&] {
            return !client->ofType(QStringLiteral("trust_challenge")).empty()
                || !client->ofType(QStringLiteral("verification_required")).empty();
        })) << app_->output().toStdString();
        return client;
    }

    bool printed(const QString& text) { return app_->waitFor(text); }
    bool mentioned(const QString& text) { return app_->output().contains(text); }

    QTemporaryDir home_;
    Peer trusted_ { QStringLiteral("phone_trusted_1") };
    std::unique_ptr<test::AppRun> app_;
    int port_ = 0;
};

TEST_F(ReturningDeviceIntegrationTest, ATrustedDeviceComesBackWithoutACodeAndItsTextIsTakenIn)
{
    auto client = connect(trusted_);
    ASSERT_FALSE(client->ofType(QStringLiteral("trust_challenge")).empty()) << app_->output().toStdString();
    EXPECT_TRUE(client->ofType(QStringLiteral("verification_required")).empty());

    // The program's handshake is signed over this connection's id with the signing key its
    // key exchange names.
    const Json handshake = *client->last(QStringLiteral("handshake"));
    ASSERT_TRUE(waitUntil([&] { return !client->ofType(QStringLiteral("key_exchange")).empty(); }));
    const Json keyExchange = *client->last(QStringLiteral("key_exchange"));
    EXPECT_EQ(json::stringField(keyExchange, "publicKey"), json::stringField(handshake, "publicKey"));
    const QString sentFor = QStringLiteral("已发送握手消息: ");
    ASSERT_TRUE(printed(sentFor));
    const QString afterMark = app_->output().mid(app_->output().indexOf(sentFor) + sentFor.size());
    const QString connectionId = afterMark.left(afterMark.indexOf(QLatin1Char('\n'))).trimmed();
    ASSERT_TRUE(json::stringField(handshake, "signature")) << json::dump(handshake).toStdString();
    EXPECT_TRUE(trusted_.keys.verifyTextWithKey(*json::stringField(keyExchange, "signingPublicKey"), connectionId,
        *json::stringField(handshake, "signature")))
        << connectionId.toStdString();

    const QString challenge = *json::stringField(*client->last(QStringLiteral("trust_challenge")), "challenge");
    client->send(Json { { "type", "trust_response" }, { "challenge", json::toStd(challenge) },
        { "signature", json::toStd(*trusted_.keys.signBytes(challenge.toUtf8())) } });
    ASSERT_TRUE(waitUntil([&] { return !client->ofType(QStringLiteral("device_info")).empty(); }))
        << app_->output().toStdString();
    EXPECT_TRUE(client->ofType(QStringLiteral("verification_required")).empty());

    const QString content = QStringLiteral("dinner at eight 🍝");
    const QString messageId = QString::number(QDateTime::currentMSecsSinceEpoch());
    client->send(trusted_.textEnvelope(*json::stringField(handshake, "publicKey"), messageId, content));
    EXPECT_TRUE(printed(QStringLiteral("消息已添加到存储: ID=") + messageId)) << app_->output().toStdString();
    // Logged once the message's own handling has run, so it may come after the store's line.
    EXPECT_TRUE(printed(QStringLiteral("🔒 [ENCRYPTED] Dispatched decrypted message: type=text")));
    EXPECT_FALSE(mentioned(content)) << "message contents stay out of the log";
    EXPECT_FALSE(client->closed);
}

TEST_F(ReturningDeviceIntegrationTest, AnUnknownDeviceIsAskedForACodeAndIsNotLetIn)
{
    const Peer stranger { QStringLiteral("phone_stranger_1") };
    auto client = connect(stranger);
    ASSERT_FALSE(client->ofType(QStringLiteral("verification_required")).empty()) << app_->output().toStdString();
    EXPECT_TRUE(client->ofType(QStringLiteral("trust_challenge")).empty());

    // Without the code its encrypted text is dropped unread, and the connection stays open.
    const Json handshake = *client->last(QStringLiteral("handshake"));
    const QString messageId = QString::number(QDateTime::currentMSecsSinceEpoch());
    client->send(stranger.textEnvelope(*json::stringField(handshake, "publicKey"), messageId, QStringLiteral("let me in")));
    EXPECT_TRUE(printed(QStringLiteral(
        "🔒 SECURITY(L-1): 连接未授权（ConnectionGateDecision.denyUnauthorized），丢弃密文内层消息 type=text")))
        << app_->output().toStdString();
    EXPECT_FALSE(mentioned(QStringLiteral("消息已添加到存储: ID=") + messageId));
    EXPECT_TRUE(client->ofType(QStringLiteral("device_info")).empty()) << "not authorised";
    EXPECT_FALSE(client->closed);
}

} // namespace
} // namespace tavlimo
