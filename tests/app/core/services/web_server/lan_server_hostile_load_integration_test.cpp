// The LAN server of a whole device (MessagingNode: the application's own pipeline) on 127.0.0.1,
// against peers that never pair and try to make it hold memory, descriptors and log lines. Each
// attack runs while a paired client keeps chatting and new browsers keep getting their code;
// when the attackers have gone, the server's resident memory is back near where it started.
// The figures are printed; the memory bound is asserted loosely, and not under AddressSanitizer,
// whose quarantine keeps freed blocks resident.

#include "app/core/services/web_server/websocket/connection_limits.h"
#include "app/core/services/web_server/websocket/incoming_buffer_guard.h"
#include "app/core/services/web_server/messaging/replay_cache.h"
#include "app/core/utils/iso_time.h"
#include "tests/support/log_capture.h"
#include "tests/support/messaging_node.h"
#include "tests/support/pairing_peer.h"
#include "tests/support/raw_websocket_client.h"
#include "tests/support/wait_until.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace tavlimo {
namespace {

using test::waitUntil;
using Clients = std::vector<std::unique_ptr<test::RawWebSocketClient>>;

constexpr qint64 kMiB = 1024 * 1024;

// Resident bytes once freed memory has gone back to the system: what the server still holds.
qint64 residentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

Json envelopeFrame(const std::string& nonce, const std::string& timestamp)
{
    return Json { { "type", "encrypted_message" }, { "senderId", "web_attacker" }, { "ciphertext", "AAAA" },
        { "iv", "AAAA" }, { "timestamp", timestamp }, { "nonce", nonce } };
}

class HostileLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(node.start());
        ASSERT_TRUE(paired.connectAndAdmit());
        // Warm the paths the checks below take before the baseline.
        stillServes();
        baseline = residentBytes();
    }

    // A loopback address no other client of this test has used.
    QHostAddress freshAddress()
    {
        const int n = next_++;
        return QHostAddress(QStringLiteral("127.0.%1.%2").arg(n / 250).arg(1 + n % 250));
    }

    // The paired client's text arrives, and a new browser is asked for its code within 2 s.
    void stillServes()
    {
        const QString id = QString::number(++texts_);
        paired.sendText(id, QStringLiteral("still here"));
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto list = node.store->getMessagesForDevice(paired.deviceId);
                return !list.isEmpty() && list.last().id() == id;
            },
            5000))
            << "the paired client's text did not arrive";

        test::RawWebSocketClient browser(freshAddress());
        QElapsedTimer elapsed;
        elapsed.start();
        const Json info { { "id", json::toStd(QStringLiteral("web_new_browser_%1").arg(texts_)) }, { "name", "Chrome" } };
        ASSERT_TRUE(browser.open(node.port(), "/ws?deviceInfo=" + QUrl::toPercentEncoding(json::dump(info))))
            << "upgrade answered " << browser.upgradeStatus;
        EXPECT_TRUE(browser.waitForType(QStringLiteral("verification_required"), 1, 2000));
        EXPECT_LT(elapsed.elapsed(), 2000);
        browser.socket.abort();
    }

    // Waits until only the paired client is left, then compares what the server holds with the
    // baseline.
    void expectMemoryBack(const char* attack, qint64 peak)
    {
        EXPECT_TRUE(waitUntil([&] { return node.server->connectionManager().allConnections().size() == 1; }, 15000))
            << node.server->connectionManager().allConnections().size() << " connections left after " << attack;
        const qint64 after = residentBytes();
        std::printf("[ memory ] %-28s baseline %6.1f MiB, during %6.1f MiB, after %6.1f MiB (%+.1f MiB)\n", attack,
            double(baseline) / kMiB, double(peak) / kMiB, double(after) / kMiB, double(after - baseline) / kMiB);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(after - baseline, 8 * kMiB) << attack;
#endif
    }

    test::MessagingNode node { test::findFreePortBlock(10) };
    test::PairingPeer paired { node, QStringLiteral("web_paired_client"), QHostAddress(QStringLiteral("127.0.0.2")) };
    qint64 baseline = 0;
    const ConnectionLimits limits;

private:
    int next_ = 1000;
    int texts_ = 0;
};

// Envelopes on a socket that never did a handshake: nonces far longer than their form, stamps in
// the year 9999. Messages over the bound of an unadmitted connection close it at their header;
// the rest are refused before the replay table, and the keys such a connection brings go with it.
TEST_F(HostileLoad, ReplayTableFloodOnASocketThatNeverShookHands)
{
    Clients attackers;
    attackers.push_back(std::make_unique<test::RawWebSocketClient>(freshAddress()));
    ASSERT_TRUE(attackers.back()->open(node.port()));
    const Json huge = envelopeFrame(std::string(1024 * 1024, 'n'), "9999-12-31T23:59:59.000Z");
    for (int i = 0; i < 200 && attackers.back()->closeCode < 0; ++i) {
        attackers.back()->sendJson(huge);
        waitUntil([&] { return attackers.back()->closeCode >= 0; }, 50);
    }
    ASSERT_TRUE(attackers.back()->waitForClose(10000));
    EXPECT_EQ(attackers.back()->closeCode, int(WebSocketCloseCode::TooBig));

    // Within the bound: a far stamp, then well-formed nonces on a connection without keys.
    attackers.push_back(std::make_unique<test::RawWebSocketClient>(freshAddress()));
    test::RawWebSocketClient& within = *attackers.back();
    ASSERT_TRUE(within.open(node.port()));
    for (int i = 0; i < 40; ++i)
        within.sendJson(envelopeFrame(std::string(20000, 'n'), "9999-12-31T23:59:59.000Z"));
    const QString now = iso_time::formatUtc(node.clock.now());
    for (int i = 0; i < 200; ++i)
        within.sendJson(envelopeFrame(QStringLiteral("nonce_%1").arg(i, 18, 10, QLatin1Char('0')).toStdString(), now.toStdString()));
    ASSERT_TRUE(within.waitForClose(10000)) << "an unadmitted connection sent more frames than it may";
    EXPECT_EQ(within.closeCode, int(WebSocketCloseCode::PolicyViolated));
    stillServes();
    const qint64 peak = residentBytes();
    attackers.clear();
    expectMemoryBack("replay table flood", peak);
    EXPECT_LE(node.lan->replayCache().size(), 4) << "only the paired client's keys stay";
}

// Connections that describe themselves with huge names or claim ids and keys, then leave: the
// records, peer keys and claims they made go with them.
// Messages nested far deeper than any the wire carries, inside a paired client's envelope, as a
// paired client's own frame and from a socket that never shook hands: copying or writing such a
// value follows it down the stack, so it is refused as unreadable and the server goes on serving.
TEST_F(HostileLoad, MessagesNestedWithoutLimitAreRefusedAndTheServerGoesOn)
{
    const auto nestedUnder = [](const char* type, int depth) {
        return QByteArray("{\"type\":\"") + type + "\",\"content\":" + QByteArray(depth, '[') + QByteArray(depth, ']')
            + "}";
    };
    for (const char* type : { "text", "file_info", "heartbeat" }) {
        paired.client.sendJson(paired.envelopeOf(QString::fromLatin1(nestedUnder(type, 2'000'000))));
        paired.client.sendText(nestedUnder(type, 2'000'000));
    }
    test::RawWebSocketClient stranger(freshAddress());
    ASSERT_TRUE(stranger.open(node.port()));
    for (const char* type : { "handshake", "device_info", "encrypted_message" })
        stranger.sendText(nestedUnder(type, 30'000));
    stillServes();
}

TEST_F(HostileLoad, DeviceRecordsAndClaimedIdsOfUnpairedConnectionsGoWithThem)
{
    const size_t recordsBefore = node.devices->allDevices().size();
    qint64 peak = 0;
    for (int round = 0; round < 100; ++round) {
        test::RawWebSocketClient huge(freshAddress());
        ASSERT_TRUE(huge.open(node.port()));
        huge.sendJson(Json { { "type", "device_info" }, { "id", "web_big_name" },
            { "name", std::string(1024 * 1024, 'x') } });
        ASSERT_TRUE(huge.waitForClose());
        EXPECT_EQ(huge.closeCode, int(WebSocketCloseCode::TooBig));
    }
    Clients attackers;
    for (int i = 0; i < 50; ++i) {
        attackers.push_back(std::make_unique<test::RawWebSocketClient>(freshAddress()));
        test::RawWebSocketClient& claimant = *attackers.back();
        ASSERT_TRUE(claimant.open(node.port()));
        const std::string id = QStringLiteral("web_claim_%1").arg(i).toStdString();
        test::SodiumEnvelopeCrypto keys;
        claimant.sendJson(Json { { "type", "handshake" }, { "senderId", std::string(40000, 'i') },
            { "publicKey", json::toStd(keys.getPublicKeyPem().value()) } });
        claimant.sendJson(Json { { "type", "handshake" }, { "senderId", id },
            { "publicKey", json::toStd(keys.getPublicKeyPem().value()) },
            { "signingPublicKey", json::toStd(keys.signingPublicKey()) } });
        claimant.sendJson(
            Json { { "type", "device_info" }, { "id", id }, { "name", std::string(40000, 'n') }, { "isWebDevice", true } });
        ASSERT_TRUE(claimant.waitForType(QStringLiteral("key_exchange")));
    }
    ASSERT_TRUE(waitUntil([&] { return node.devices->allDevices().size() == recordsBefore + 50; }, 5000));
    EXPECT_TRUE(node.keys->getPeerPublicKeyPem(QStringLiteral("web_claim_7")).has_value());
    for (const auto& [id, record] : node.devices->allDevices())
        EXPECT_LE(record.name().toUtf8().size(), 63 + 4 + 63) << id.toStdString();
    stillServes();
    peak = residentBytes();
    attackers.clear();
    expectMemoryBack("records and claimed ids", peak);
    EXPECT_EQ(node.devices->allDevices().size(), recordsBefore);
    EXPECT_FALSE(node.keys->getPeerPublicKeyPem(QStringLiteral("web_claim_7")).has_value());
    EXPECT_TRUE(node.devices->getDeviceInfo(paired.deviceId).has_value());
}

// A socket that never reads what it is sent, keeps itself alive with pongs nobody asked for and
// sends handshake after handshake: it is answered once per key and closed once it has sent more
// than an unadmitted connection may, having caused a bounded number of log lines.
TEST_F(HostileLoad, ANeverReadingSocketWithUnsolicitedPongsAndAHandshakeFlood)
{
    test::LogCapture logs;
    Clients attackers;
    attackers.push_back(std::make_unique<test::RawWebSocketClient>(freshAddress()));
    test::RawWebSocketClient& mute = *attackers.back();
    mute.answerPings = false;
    ASSERT_TRUE(mute.open(node.port()));
    mute.setReading(false);
    test::SodiumEnvelopeCrypto keys;
    const Json handshake { { "type", "handshake" }, { "senderId", "web_mute" },
        { "publicKey", json::toStd(keys.getPublicKeyPem().value()) } };
    for (int i = 0; i < 5000 && mute.socket.state() == QAbstractSocket::ConnectedState; ++i) {
        mute.sendJson(handshake);
        if (i % 50 == 0) {
            mute.sendPong("unsolicited");
            QTest::qWait(1);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return node.server->connectionManager().allConnections().size() == 1; }, 10000))
        << "the flooding socket is still registered";
    EXPECT_TRUE(logs.contains(QStringLiteral("未获准入的连接发来过多的帧 —— 关闭")));
    EXPECT_LE(logs.count(QStringLiteral("Sent key exchange response")), 1);
    const int caused = int(logs.records().size());
    std::printf("[ log    ] %d records while one unpaired socket sent up to 5000 handshakes\n", caused);
    EXPECT_LT(caused, int(limits.logBurst) + 100);
    stillServes();
    const qint64 peak = residentBytes();
    attackers.clear();
    expectMemoryBack("never-reading handshaker", peak);
}

// Forty connections from forty addresses each leave a 7 MiB text unfinished: an unadmitted
// connection is closed at the header. Paired clients may send such messages, but together only
// up to the bound on unfinished messages; the one that goes over it is closed with 1013.
TEST_F(HostileLoad, UnfinishedMessagesFromManyAddressesAndFromPairedClients)
{
    Clients attackers;
    for (int i = 0; i < 40; ++i) {
        attackers.push_back(std::make_unique<test::RawWebSocketClient>(freshAddress()));
        ASSERT_TRUE(attackers.back()->open(node.port()));
        attackers.back()->sendFrameStart(0x1, 7 * kMiB, kMiB);
    }
    for (const auto& attacker : attackers) {
        ASSERT_TRUE(attacker->waitForClose());
        EXPECT_EQ(attacker->closeCode, int(WebSocketCloseCode::TooBig));
    }
    attackers.clear();

    std::vector<std::unique_ptr<test::PairingPeer>> peers;
    const int needed = int(limits.bufferedIncomingTotal / (7 * kMiB)) + 2;
    for (int i = 0; i < needed; ++i) {
        peers.push_back(std::make_unique<test::PairingPeer>(node, QStringLiteral("web_heavy_%1").arg(i), freshAddress()));
        ASSERT_TRUE(peers.back()->connectAndAdmit()) << i;
    }
    for (const auto& peer : peers)
        peer->client.sendFrameStart(0x1, 7 * kMiB, 7 * kMiB - 1);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& peer : peers)
                if (peer->client.closeCode == int(WebSocketCloseCode::TryAgainLater))
                    return true;
            return false;
        },
        10000))
        << "no paired client was turned away at the bound on unfinished messages";
    stillServes();
    const qint64 peak = residentBytes();
    peers.clear();
    expectMemoryBack("unfinished messages", peak);
}

// Three hundred idle TCP connections from one address: the address gets its share of sockets and
// the rest are answered 503 at once, so descriptors stay free and others are still served.
TEST_F(HostileLoad, IdleConnectionsFromOneAddressCannotTakeEveryDescriptor)
{
    const QHostAddress attacker = freshAddress();
    Clients idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<test::RawWebSocketClient>(attacker));
        idle.back()->connectIdle(node.port());
    }
    int turnedAway = 0;
    waitUntil([&] {
        turnedAway = 0;
        for (const auto& client : idle)
            turnedAway += client->closed ? 1 : 0;
        return turnedAway >= 300 - limits.socketsPerAddress;
    }, 10000);
    EXPECT_EQ(turnedAway, 300 - limits.socketsPerAddress);
    stillServes();
    const qint64 peak = residentBytes();
    idle.clear();
    expectMemoryBack("idle connections", peak);
}

// A paired client that stops reading while this device sends to it: its send queue is bounded,
// and over the bound it is closed with 1008 rather than held.
TEST_F(HostileLoad, APairedClientThatStopsReadingIsClosedAtItsSendBound)
{
    test::PairingPeer stalled(node, QStringLiteral("web_stalled"), freshAddress());
    ASSERT_TRUE(stalled.connectAndAdmit());
    stalled.client.setReading(false);
    const Json chunk { { "type", "text" }, { "id", "big" }, { "senderId", json::toStd(node.deviceId()) },
        { "content", std::string(200 * 1024, 'z') } };
    int sent = 0;
    while (sent < 1000 && node.server->sendToDevice(stalled.deviceId, chunk))
        ++sent;
    const qint64 peak = residentBytes();
    std::printf("[ queue  ] %d texts of 200 KiB went out before the stalled client was closed\n", sent);
    EXPECT_LT(sent, 1000);
    ASSERT_TRUE(waitUntil([&] { return !node.server->connectionManager().getDeviceConnections(stalled.deviceId); }, 5000));
    stalled.client.socket.abort();
    expectMemoryBack("stalled paired client", peak);
}

// Two hundred browsers, each from its own address, paired at once: all are held and served.
TEST_F(HostileLoad, TwoHundredPairedBrowsersAreHeldAndServed)
{
    constexpr int browsers = 200;
    std::vector<std::unique_ptr<test::PairingPeer>> peers;
    for (int i = 0; i < browsers; ++i) {
        peers.push_back(std::make_unique<test::PairingPeer>(node, QStringLiteral("web_crowd_%1").arg(i), freshAddress()));
        // In waves, so that no more wait for admission than the server lets wait at once.
        ASSERT_TRUE(peers.back()->connectAndAdmit()) << i;
    }
    for (int i = 0; i < browsers; ++i)
        peers[size_t(i)]->sendText(QStringLiteral("crowd-%1").arg(i), QStringLiteral("hello"));
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& peer : peers)
                if (node.store->getMessagesForDevice(peer->deviceId).isEmpty())
                    return false;
            return true;
        },
        20000));
    int delivered = 0;
    for (const auto& peer : peers)
        delivered += node.sendText(peer->deviceId, QStringLiteral("reply")) ? 1 : 0;
    EXPECT_EQ(delivered, browsers);
    EXPECT_EQ(node.server->connectionManager().allConnections().size(), browsers + 1);
    std::printf("[ crowd  ] %d paired browsers held, resident %.1f MiB\n", browsers,
        double(residentBytes()) / kMiB);
}

} // namespace
} // namespace tavlimo
