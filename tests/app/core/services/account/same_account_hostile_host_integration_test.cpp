// A host on the devices' network that is signed in to nothing and knows only the account id,
// against two devices of that account, each a complete LAN server with its admission,
// attestation coordinator and account peer service as the program composes them, on one
// in-memory DNS-SD network. Whatever the host announces, however it listens, dials, replays or
// hands a device's own connection back to it, it gets no token, nothing that works at the
// account service, no admission and no stored trust, and it does not come back by trust. And a
// device that the account's trust alone let in is not let in by that trust once it stops proving
// the account.
#include "app/core/models/encrypted_message.h"
#include "app/core/services/peer/auto_connect_coordinator.h"
#include "app/core/services/peer/lan_dns_sd_discovery_provider.h"
#include "app/core/services/peer/lan_txt_codec.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/uuid.h"
#include "tests/support/account_peer_node.h"
#include "tests/support/hostile_account_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_server_environment.h"
#include "tests/support/qt_printers.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <set>

namespace tavlimo {
namespace {

using test::HostileAccountHost;
using test::waitUntil;

const QString kOwner = QStringLiteral("owner@example.org");

bool closedByDevice(const HostileAccountHost::Dialled& link)
{
    return !link.socket || link.socket->state() == QAbstractSocket::UnconnectedState;
}

class HostileHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.link()) << logs.messages().join(QLatin1Char('\n')).toStdString();
        host = std::make_unique<HostileAccountHost>(first.session->state().profile()->accountId(), dnsNetwork);
        dialer = &pair.dialer();
        listener = &pair.listener();
    }

    // What anyone on the network reads in a device's announcement.
    LanTxtCodec::Attributes announcementOf(test::AccountPeerNode& node) const
    {
        for (const auto& instance : dnsNetwork.instances(LanDnsSdDiscoveryProvider::kServiceType))
            if (LanTxtCodec::valueOf(instance.txt, QStringLiteral("did")) == node.deviceId())
                return instance.txt;
        return {};
    }
    QString valueIn(test::AccountPeerNode& node, const char* key) const
    {
        return LanTxtCodec::valueOf(announcementOf(node), QString::fromLatin1(key)).value_or(QString());
    }

    // Announces the host under a did of its own for this stage and waits for the devices' dials
    // to end, from the first dial counted from `before` on.
    bool dialsEnd(std::size_t before, std::size_t count)
    {
        return waitUntil([&] {
            if (host->dialled.size() < before + count)
                return false;
            for (std::size_t i = before; i < host->dialled.size(); ++i)
                if (!closedByDevice(*host->dialled[i]))
                    return false;
            return true;
        }, 20000);
    }

    // The host's own dial to `node` claiming `claimedId`: waits for the device's challenge and
    // returns it opened, with the device's encryption and signing keys.
    struct Dial {
        test::TestWebSocketClient* client = nullptr;
        QString peerKey;
        QString peerSigningKey;
        std::optional<Json> request;
    };
    Dial dialAndAwaitChallenge(test::AccountPeerNode& node, const QString& claimedId)
    {
        Dial dial;
        dial.client = &host->dial(node.node.port(), claimedId);
        if (!dial.client->waitForType(EncryptedMessage::kKeyExchange))
            return dial;
        const Json exchange = *dial.client->last(EncryptedMessage::kKeyExchange);
        dial.peerKey = json::stringField(exchange, "publicKey").value_or(QString());
        dial.peerSigningKey = json::stringField(exchange, "signingPublicKey").value_or(QString());
        waitUntil([&] { return !host->opened(*dial.client, dial.peerKey).empty(); }, 5000);
        for (const Json& inner : host->opened(*dial.client, dial.peerKey))
            if (json::stringField(inner, "type") == QStringLiteral("account_attest_request"))
                dial.request = inner;
        return dial;
    }
    // The device turned the dial away, and never sent a proof of its own down it.
    void expectTurnedAway(const Dial& dial, const char* stage)
    {
        ASSERT_TRUE(dial.client) << stage;
        EXPECT_TRUE(waitUntil([&] { return dial.client->closed; }, 20000)) << stage;
        const auto refusal = dial.client->last(QStringLiteral("disconnect"));
        ASSERT_TRUE(refusal) << stage;
        EXPECT_EQ(json::stringField(*refusal, "reason"), QStringLiteral("account_attest_failed")) << stage;
        EXPECT_TRUE(dial.client->ofType(QStringLiteral("device_info")).empty()) << stage << ": never let in";
        for (const Json& inner : host->opened(*dial.client, dial.peerKey))
            EXPECT_NE(json::stringField(inner, "type"), QStringLiteral("account_attest_response"))
                << stage << ": a device proves itself only to a peer that proved the account first";
    }

    QStringList trustedBy(test::AccountPeerNode& node) const
    {
        QStringList ids;
        for (const TrustedDevice& device : node.node.trustedDevices->getTrustedDevices())
            ids << device.deviceId();
        return ids;
    }
    // The listener trusts the dialler, under the keys the dialler really has, and nothing else;
    // the dialler trusts nothing (it keeps the link, not a trust). Neither is connected to an id
    // the host used, or to itself.
    void expectTrustUntouched(const std::set<QString>& hostIds, const char* stage)
    {
        EXPECT_EQ(trustedBy(*listener), QStringList{dialer->deviceId()}) << stage;
        EXPECT_EQ(trustedBy(*dialer), QStringList()) << stage;
        const auto record = listener->node.trustedDevices->getTrustedDevice(dialer->deviceId());
        ASSERT_TRUE(record) << stage;
        EXPECT_EQ(record->signingPublicKey(), dialer->node.keys->getSigningPublicKey()) << stage;
        for (test::AccountPeerNode* node : {&first, &second}) {
            for (const QString& id : hostIds)
                EXPECT_FALSE(node->connectedTo(id)) << stage << ": " << id.toStdString();
            EXPECT_FALSE(node->connectedTo(node->deviceId())) << stage << ": a device connected to itself";
        }
    }

    test::LogCapture logs;
    test::FakeAccountService service;
    test::MemoryDnsSdNetwork dnsNetwork;
    test::LinkedAccountPeers pair{service, dnsNetwork, kOwner};
    test::AccountPeerNode& first = pair.first;
    test::AccountPeerNode& second = pair.second;
    std::unique_ptr<HostileAccountHost> host;
    test::AccountPeerNode* dialer = nullptr;
    test::AccountPeerNode* listener = nullptr;
};

TEST_F(HostileHostTest, AHostThatKnowsOnlyTheAccountIdGetsNothing)
{
    const QString hostDpk = host->keys.crypto.getSigningPublicKey()->left(16);
    // What a device proves when it is fooled into dialling the host, kept for a replay.
    std::optional<Json> capturedProof;
    QString capturedFrom;
    std::set<QString> hostIds;

    struct Stage {
        const char* what;
        std::function<void()> run;
    };
    const Stage stages[] = {
        {"announces the hint the account id gives and listens",
         [&] {
             host->deviceId = QStringLiteral("server_zzzz00000001");
             const qint64 now = QDateTime::currentMSecsSinceEpoch();
             host->announce(host->deviceId, host->hintOfAccountId(now), now / 3'600'000, hostDpk);
             for (test::AccountPeerNode* node : {&first, &second}) {
                 ASSERT_TRUE(waitUntil([&] { return node->peers->coordinator()->isKnown(host->deviceId); }));
                 const auto endpoint = LanTxtCodec::decode(
                     LanTxtCodec::encode(LocalPeerInfo{host->deviceId, LocalPeerInfo::kDeviceType, "Hostile", 1, hostDpk,
                                                       host->hintOfAccountId(now), now / 3'600'000}),
                     QStringLiteral("127.0.0.1"), 1);
                 EXPECT_EQ(node->peers->coordinator()->evaluate(*endpoint, now), AutoConnectDecision::ignoreHintMismatch);
             }
             test::drainEvents(50);
             EXPECT_TRUE(host->dialled.empty()) << "nobody dials a hint that the account id gives";
         }},
        {"announces a device's own hint, copied from the network, and listens",
         [&] {
             host->deviceId = QStringLiteral("server_zzzz00000002");
             const std::size_t before = host->dialled.size();
             host->announce(host->deviceId, valueIn(first, "ah"), valueIn(first, "ep").toLongLong(), hostDpk);
             ASSERT_TRUE(dialsEnd(before, 2)) << logs.messages().join(QLatin1Char('\n')).toStdString();
             for (std::size_t i = before; i < host->dialled.size(); ++i)
                 for (const Json& inner : host->dialled[i]->opened)
                     if (json::stringField(inner, "type") == QStringLiteral("account_attest_response")) {
                         capturedProof = inner;
                         capturedFrom = *json::stringField(inner["identity"], "did");
                     }
             ASSERT_TRUE(capturedProof) << "a fooled device proves itself (to no avail)";
             for (test::AccountPeerNode* node : {&first, &second})
                 EXPECT_FALSE(node->node.keys->getPeerPublicKeyPem(host->deviceId))
                     << "a dialler keeps no keys of a peer that proved nothing";
             EXPECT_TRUE(logs.contains(QStringLiteral("连接同账号对端失败 ") + host->deviceId
                                       + QStringLiteral(": attest_verify_membership_invalid")));
         }},
        {"dials with a proof as good as the account id allows",
         [&] {
             const Dial dial = dialAndAwaitChallenge(first, host->deviceId);
             ASSERT_TRUE(dial.request);
             const QByteArray challenge = uuid::randomBytes(32);
             host->sendSealed(*dial.client, dial.peerKey, host->request(challenge));
             host->sendSealed(*dial.client, dial.peerKey,
                              host->forgedProof(*dial.request, challenge, dial.peerSigningKey, true, host->deviceId));
             expectTurnedAway(dial, "forged proof");
         }},
        {"speaks the earlier form: a token sealed under the account id's key",
         [&] {
             const Dial dial = dialAndAwaitChallenge(first, host->deviceId);
             ASSERT_TRUE(dial.request);
             const QByteArray challenge = uuid::randomBytes(32);
             Json older = host->forgedProof(*dial.request, challenge, dial.peerSigningKey, true, host->deviceId);
             older.erase("accountProof");
             older["jwtSealed"] = json::toStd(*host->keys.crypto.sealWithKey(host->sealKeyOfAccountId(), "eyJ.e30.x"));
             host->sendSealed(*dial.client, dial.peerKey, host->request(challenge));
             host->sendSealed(*dial.client, dial.peerKey, older);
             expectTurnedAway(dial, "earlier form");
         }},
        {"replays a device's proof on a connection of its own",
         [&] {
             ASSERT_TRUE(capturedProof);
             // At a device that pinned the proof's maker the presented keys would already fail; the
             // replay goes where nothing of the maker is pinned.
             test::AccountPeerNode& target
                 = listener->node.trustedDevices->getTrustedDevice(capturedFrom) ? *dialer : *listener;
             const Dial dial = dialAndAwaitChallenge(target, capturedFrom);
             ASSERT_TRUE(dial.request);
             host->sendSealed(*dial.client, dial.peerKey, host->request(uuid::randomBytes(32)));
             host->sendSealed(*dial.client, dial.peerKey, *capturedProof);
             expectTurnedAway(dial, "replayed proof");
         }},
        {"hands a device's own connection back to it, passing every envelope as it came",
         [&] {
             host->deviceId = QStringLiteral("server_zzzz00000003");
             host->answer = HostileAccountHost::Answer::mirror;
             host->mirrorTarget = first.deviceId();
             const std::size_t before = host->dialled.size();
             host->announce(host->deviceId, valueIn(first, "ah"), valueIn(first, "ep").toLongLong(),
                            valueIn(first, "dpk"));
             ASSERT_TRUE(waitUntil([&] { return !host->dials.empty() && host->dials.back()->closed; }, 20000))
                 << "the device dialled the host and the host dialled it back";
             ASSERT_TRUE(dialsEnd(before, 1));
             EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("🔒 SECURITY: 对端出示的是本机自己的签名钥")));
             host->answer = HostileAccountHost::Answer::own;
         }},
    };
    for (const Stage& stage : stages) {
        host->withdraw();
        stage.run();
        hostIds.insert(host->deviceId);
        expectTrustUntouched(hostIds, stage.what);
        if (HasFatalFailure())
            return;
    }
    host->withdraw();

    // No token that opens, nothing that works at the account service: every text the devices
    // sent the host, tried as the host would. The same check takes a device's own token.
    const QString sealed = *host->keys.crypto.sealWithKey(host->sealKeyOfAccountId(), "probe");
    EXPECT_TRUE(host->keys.crypto.openWithKey(host->sealKeyOfAccountId(), sealed)) << "the seal check works";
    const auto ownToken = QCoro::waitFor(first.session->getAccessToken());
    ASSERT_TRUE(ownToken);
    ASSERT_TRUE(QCoro::waitFor(first.session->api().getMe(*ownToken)).ok) << "the account check works";
    const QStringList texts = host->textsReceived();
    ASSERT_GT(texts.size(), 20);
    for (const QString& text : std::set<QString>(texts.begin(), texts.end())) {
        EXPECT_FALSE(host->keys.crypto.openWithKey(host->sealKeyOfAccountId(), text)) << text.toStdString();
        EXPECT_FALSE(text.contains(*ownToken));
        EXPECT_FALSE(QCoro::waitFor(first.session->api().getMe(text)).ok) << text.toStdString();
    }

    // No return by trust: a plain connection under any id the host used meets the code.
    for (const QString& id : {QStringLiteral("server_zzzz00000002"), capturedFrom}) {
        test::TestWebSocketClient& plain = host->dial(listener->node.port(), id, std::nullopt, false);
        EXPECT_TRUE(plain.waitForType(QStringLiteral("verification_required"))) << id.toStdString();
        EXPECT_TRUE(plain.ofType(QStringLiteral("device_info")).empty()) << id.toStdString();
    }
}

TEST_F(HostileHostTest, TheAccountsTrustAloneLetsInNoDeviceThatStoppedProvingTheAccount)
{
    const auto record = listener->node.trustedDevices->getTrustedDevice(dialer->deviceId());
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->isAccountTrustedOnly());
    QCoro::waitFor(dialer->session->signOut());
    ASSERT_TRUE(waitUntil([&] { return !listener->connectedTo(dialer->deviceId()); }));

    // The signed-out device comes back by the plain trust road with its real keys.
    test::TestWebSocketClient client;
    ASSERT_TRUE(client.open(test::deviceSocketUrl(
        listener->node.port(), Json{{"id", json::toStd(dialer->deviceId())}, {"deviceType", "desktop"}})));
    client.send(EncryptedMessage::handshake(*dialer->node.keys->getPublicKeyPem(), dialer->deviceId(),
                                            dialer->node.keys->getSigningPublicKey())
                    .toJson());
    EXPECT_TRUE(client.waitForType(QStringLiteral("verification_required")));
    EXPECT_TRUE(client.ofType(QStringLiteral("trust_challenge")).empty()) << "its key alone proves nothing here";
    EXPECT_TRUE(client.ofType(QStringLiteral("device_info")).empty());
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("🔒 SECURITY: ") + dialer->deviceId()
                                                     + QStringLiteral(" 只凭同账号断言获得信任")));
}

} // namespace
} // namespace tavlimo
