// Admission over this device's real key service and trust store (in-memory keychain and
// preferences): the handshake signature, the trust challenge and the legacy-record rule hold with
// the application's own crypto, not only with the test doubles.

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/services/verification_dialog_service.h"
#include "app/core/services/web_server/admission/connection_verification_service.h"
#include "app/core/services/web_server/messaging/message_handler_service.h"
#include "app/core/utils/async.h"
#include "tests/support/admission_fakes.h"
#include "tests/support/channel_registry.h"
#include "tests/support/loopback_websockets.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

// Members are built in declaration order, and later ones are given earlier ones: crypto needs its
// stores and clock, trust needs crypto, and pipeline needs both. The server comes last, so it is
// destroyed first, while the registry and pipeline still exist.
class AdmissionOnRealServices : public ::testing::Test {
protected:
    // Completes the asynchronous set-up of both key services and the trust store before a test
    // body runs, since the tests dereference key results at once without waiting.
    void SetUp() override
    {
        QCoro::waitFor(crypto.ensureReady());
        QCoro::waitFor(peer.ensureReady());
        QCoro::waitFor(trust.ensureLoaded());
    }

    // Connects a client, registers its channel under the given id and a fixed address, then starts
    // admission without awaiting it, because an admission may stay suspended until the test
    // answers a challenge. It returns once the handshake has arrived; later messages are for the
    // caller to wait for.
    std::unique_ptr<test::TestWebSocketClient> admit(const QString& connectionId, std::optional<Json> deviceInfo)
    {
        auto client = std::make_unique<test::TestWebSocketClient>();
        WebSocketConnection* channel = server.connect(*client);
        registry.add(channel, connectionId, QStringLiteral("192.168.1.50"));
        channels.insert(connectionId, channel);
        startDetached(admissionOf(connectionId)->requestVerification(connectionId, std::move(deviceInfo)),
            Logger(QStringLiteral("AdmissionOnRealServices")), QStringLiteral("admission failed: "));
        EXPECT_TRUE(client->waitForType(QStringLiteral("handshake")));
        return client;
    }

    // An id that did not go through admit gives a null channel here, since QHash::value returns a
    // default-constructed pointer.
    std::shared_ptr<ConnectionAdmission> admissionOf(const QString& connectionId) const
    {
        return pipeline.admissionOf(channels.value(connectionId));
    }

    static Json claim(const char* id)
    {
        Json info = Json::object();
        info["id"] = id;
        return info;
    }

    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    MemorySecureStore peerKeychain;
    MemoryPreferenceStore peerPreferences;
    test::VirtualClock clock;
    CryptoService crypto { keychain, preferences, clock };
    // Plays the remote device. Its own keychain and preferences keep its keys apart from those of
    // crypto.
    CryptoService peer { peerKeychain, peerPreferences, clock };
    TrustedDeviceService trust { preferences, crypto, clock };
    test::FakeAdmissionEnvironment env;
    VerificationDialogService dialog;
    ConnectionVerificationService service { env, dialog, clock };
    QSet<QString> gone;
    test::ChannelRegistry registry { gone };
    ConnectionAllowances allowances { clock };
    MessageHandlerService pipeline { { registry, service, crypto, trust, env, allowances, clock } };
    QHash<QString, WebSocketConnection*> channels;
    test::LoopbackWebSocketServer server;
};

TEST_F(AdmissionOnRealServices, HandshakeIsSignedWithThisDevicesKey)
{
    auto client = admit(QStringLiteral("web_192_168_1_50_1"), std::nullopt);
    const Json handshake = *client->last(QStringLiteral("handshake"));
    EXPECT_EQ(json::stringField(handshake, "publicKey"), crypto.getPublicKeyPem());
    // The fingerprint is 12 characters long, the length of 8 bytes in padded base64: three groups
    // of 4 characters.
    EXPECT_EQ(json::stringField(handshake["metadata"], "publicKeyFingerprint")->size(), 12);
    // The signed text is the connection id itself, so a signature made for one connection does not
    // fit another.
    EXPECT_TRUE(crypto.verifyTextWithKey(*crypto.getSigningPublicKey(), QStringLiteral("web_192_168_1_50_1"),
        *json::stringField(handshake, "signature")));
}

TEST_F(AdmissionOnRealServices, TrustedPeerProvesItsPinnedKeyAndLegacyRecordCannot)
{
    // The last argument pins the peer's signing key. That key, not the PEM key before it, is what
    // makes a challenge possible, as the record without it further down shows.
    ASSERT_TRUE(QCoro::waitFor(trust.trustDevice(QStringLiteral("peer-mac"), QStringLiteral("Peer"),
        QStringLiteral("desktop"), *peer.getPublicKeyPem(), peer.getSigningPublicKey())));
    auto client = admit(QStringLiteral("conn-1"), claim("peer-mac"));
    ASSERT_TRUE(client->waitForType(QStringLiteral("trust_challenge")));
    const QString challenge = *json::stringField(*client->last(QStringLiteral("trust_challenge")), "challenge");
    EXPECT_EQ(challenge.size(), 54);
    Json response = Json::object();
    response["challenge"] = json::toStd(challenge);
    response["signature"] = json::toStd(*peer.signData(challenge));
    admissionOf(QStringLiteral("conn-1"))->handleTrustResponse(QStringLiteral("conn-1"), response);
    ASSERT_TRUE(client->waitForType(QStringLiteral("device_info")));
    EXPECT_EQ(admissionOf(QStringLiteral("conn-1"))->authorizedDeviceId(), QStringLiteral("peer-mac"));
    // The address is the one admit registered for the channel, written to the record by the time
    // the proof has succeeded.
    EXPECT_EQ(trust.getTrustedDevice(QStringLiteral("peer-mac"))->lastIpAddress(), QStringLiteral("192.168.1.50"));

    // A record without a pinned signing key cannot be proven: with verification off it passes
    // as a legacy record, with no challenge sent.
    ASSERT_TRUE(QCoro::waitFor(trust.trustDevice(QStringLiteral("old-pc"), QStringLiteral("Old"),
        QStringLiteral("desktop"), *peer.getPublicKeyPem(), std::nullopt)));
    EXPECT_TRUE(admissionOf(QStringLiteral("conn-1"))->isLegacyTrustRecord(QStringLiteral("old-pc")));
    EXPECT_FALSE(admissionOf(QStringLiteral("conn-1"))->isLegacyTrustRecord(QStringLiteral("peer-mac")));
    // Takes effect for conn-2, which is admitted after this line; conn-1 has already finished its
    // admission.
    env.verificationEnabled = false;
    auto legacy = admit(QStringLiteral("conn-2"), claim("old-pc"));
    ASSERT_TRUE(legacy->waitForType(QStringLiteral("device_info")));
    EXPECT_TRUE(legacy->ofType(QStringLiteral("trust_challenge")).empty());
    EXPECT_EQ(admissionOf(QStringLiteral("conn-2"))->authorizedDeviceId(), QStringLiteral("old-pc"));
}

} // namespace
