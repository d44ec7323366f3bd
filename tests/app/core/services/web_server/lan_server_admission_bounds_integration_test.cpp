// Admission's side of the LAN server's bounds, on the application's own wiring (MessagingNode)
// over real sockets on 127.0.0.1: how many connections may wait for admission, which connection
// from one address replaces which, and what the last connection of a device takes along.

#include "app/core/services/web_server/websocket/connection_limits.h"
#include "app/core/services/web_server/admission/presented_keys.h"
#include "tests/support/messaging_node.h"
#include "tests/support/pairing_peer.h"
#include "tests/support/qt_printers.h"
#include "tests/support/raw_websocket_client.h"
#include "tests/support/sodium_envelope_crypto.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavlimo {
namespace {

using test::waitUntil;

class AdmissionBounds : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(node.start()); }

    static QHostAddress address(int n) { return QHostAddress(QStringLiteral("127.0.3.%1").arg(n)); }

    std::unique_ptr<test::RawWebSocketClient> waiting(const QHostAddress& from)
    {
        auto client = std::make_unique<test::RawWebSocketClient>(from);
        client->open(node.port());
        return client;
    }

    int live() const { return int(node.server->connectionManager().allConnections().size()); }

    // Virtual time: the same-address check runs only when a test moves the clock past it.
    test::VirtualClock clock;
    test::MessagingNode node { test::findFreePortBlock(10), clock };
    const ConnectionLimits limits;
};

// Over the caps on connections waiting for admission, the newest is refused with 503 before its
// upgrade: from one address first, then in all. Those already waiting keep their place.
TEST_F(AdmissionBounds, TheNewestUpgradeOverTheWaitingCapsIsRefusedWith503)
{
    std::vector<std::unique_ptr<test::RawWebSocketClient>> clients;
    for (int i = 0; i < limits.pendingAdmissionPerAddress; ++i) {
        clients.push_back(waiting(address(1)));
        ASSERT_EQ(clients.back()->upgradeStatus, 101) << i;
    }
    auto refused = waiting(address(1));
    EXPECT_EQ(refused->upgradeStatus, 503);

    for (int n = 2; int(clients.size()) < limits.pendingAdmissionTotal; ++n)
        for (int i = 0; i < limits.pendingAdmissionPerAddress && int(clients.size()) < limits.pendingAdmissionTotal; ++i) {
            clients.push_back(waiting(address(n)));
            ASSERT_EQ(clients.back()->upgradeStatus, 101);
        }
    EXPECT_EQ(waiting(address(100))->upgradeStatus, 503);
    EXPECT_EQ(live(), limits.pendingAdmissionTotal);
    for (const auto& client : clients)
        EXPECT_FALSE(client->closed);

    // Room again once some have gone.
    clients.resize(clients.size() - 2);
    ASSERT_TRUE(waitUntil([&] { return live() == limits.pendingAdmissionTotal - 2; }, 5000));
    EXPECT_EQ(waiting(address(100))->upgradeStatus, 101);
}

// Sockets count against their address until they are gone, upgraded or not: an address that
// opens and closes many more connections than its share keeps getting new ones.
TEST_F(AdmissionBounds, EverySocketGivesItsPlaceBackWhenItGoes)
{
    const QHostAddress from = address(50);
    for (int i = 0; i < 2 * limits.socketsPerAddress; ++i) {
        test::RawWebSocketClient client(from);
        ASSERT_TRUE(client.open(node.port())) << i << ": " << client.upgradeStatus;
        client.socket.disconnectFromHost();
        ASSERT_TRUE(client.waitForClose());
        ASSERT_TRUE(waitUntil([&] { return live() == 0; }, 5000));
    }
    ASSERT_TRUE(waitUntil([&] { return node.server->socketBudget().open(QStringLiteral("127.0.3.50")) == 0; }, 5000))
        << node.server->socketBudget().open(QStringLiteral("127.0.3.50")) << " sockets still counted";
    EXPECT_EQ(node.server->socketBudget().open(), 0);
}

// Behind one address a newer connection replaces an older one only when the older waits for
// admission, or when the newer is admitted for the same device: a stranger cannot knock a paired
// browser off, two paired devices stay side by side, and a second tab takes its device over.
TEST_F(AdmissionBounds, ReplacementBehindOneAddressNeedsTheSameAdmittedDevice)
{
    const QHostAddress nat = address(7);
    test::PairingPeer browser(node, QStringLiteral("web_family_laptop"), nat);
    ASSERT_TRUE(browser.connectAndAdmit());

    auto stranger = waiting(nat);
    ASSERT_EQ(stranger->upgradeStatus, 101);
    test::PairingPeer phone(node, QStringLiteral("web_family_phone"), nat);
    ASSERT_TRUE(phone.connectAndAdmit());
    // Past the check that runs 500 ms after each new connection.
    clock.advance(std::chrono::milliseconds(800));
    test::drainEvents();
    EXPECT_TRUE(browser.client.ofType(QStringLiteral("disconnect")).empty());
    EXPECT_TRUE(phone.client.ofType(QStringLiteral("disconnect")).empty());
    // The stranger waited longer than the phone: the newer connection replaced it.
    ASSERT_TRUE(stranger->waitForType(QStringLiteral("disconnect")));
    EXPECT_EQ(json::stringField(*stranger->last(QStringLiteral("disconnect")), "reason"), QStringLiteral("server_disconnect"));

    // A second tab of the laptop: the same identity, trusted since the first pairing.
    test::PairingPeer secondTab(node, browser.deviceId, nat);
    secondTab.keys = browser.keys;
    ASSERT_TRUE(secondTab.connectAndAdmit());
    ASSERT_TRUE(browser.client.waitForType(QStringLiteral("disconnect")));
    EXPECT_EQ(json::stringField(*browser.client.last(QStringLiteral("disconnect")), "reason"),
        QStringLiteral("server_disconnect"));
    clock.advance(std::chrono::milliseconds(800));
    test::drainEvents();
    EXPECT_TRUE(secondTab.client.ofType(QStringLiteral("disconnect")).empty());
    EXPECT_TRUE(phone.client.ofType(QStringLiteral("disconnect")).empty());
}

// The last connection of a device takes its download tokens and its place in the registry of
// connected devices along, puts the device's peer keys back to the ones pinned in its trust
// record and tells the account attestation; an earlier one only cancels the device's transfers.
TEST_F(AdmissionBounds, TheLastConnectionOfADeviceRevertsItsKeysOnTheApplicationsWiring)
{
    test::PairingPeer first(node, QStringLiteral("web_two_tabs"), address(20));
    ASSERT_TRUE(first.connectAndAdmit());
    test::PairingPeer second(node, first.deviceId, address(21));
    second.keys = first.keys;
    ASSERT_TRUE(second.connectAndAdmit());
    ASSERT_TRUE(node.trustedDevices->isTrusted(first.deviceId));
    const QString pinned = node.trustedDevices->getTrustedDevice(first.deviceId)->publicKey();
    const QString token = node.tokens->generateToken(QStringLiteral("t1"), first.deviceId, 1, QStringLiteral("127.0.3.20"));
    test::SodiumEnvelopeCrypto other;
    node.keys->storePeerPublicKey(first.deviceId, other.getPublicKeyPem().value());

    first.client.socket.abort();
    ASSERT_TRUE(waitUntil([&] { return node.server->connectionManager().getDeviceConnections(first.deviceId)->size() == 1; }, 5000));
    EXPECT_EQ(node.keys->getPeerPublicKeyPem(first.deviceId), other.getPublicKeyPem());
    EXPECT_TRUE(node.environment.attestInboundDisconnected.isEmpty());
    EXPECT_EQ(node.tokens->validateToken(token, QStringLiteral("127.0.3.20"), QStringLiteral("t1"), first.deviceId),
        TokenValidationResult::valid);
    EXPECT_TRUE(node.discovery->device(first.deviceId)->isConnected());

    second.client.socket.abort();
    ASSERT_TRUE(waitUntil([&] { return !node.server->connectionManager().getDeviceConnections(first.deviceId); }, 5000));
    EXPECT_EQ(node.keys->getPeerPublicKeyPem(first.deviceId), pinned);
    EXPECT_EQ(node.environment.attestInboundDisconnected, QStringList { first.deviceId });
    EXPECT_EQ(node.tokens->validateToken(token, QStringLiteral("127.0.3.20"), QStringLiteral("t1"), first.deviceId),
        TokenValidationResult::notFound);
    EXPECT_FALSE(node.discovery->device(first.deviceId)->isConnected());
}

// An account peer admitted by its attestation that leaves before it describes itself again: its
// ending still takes the device out of the fan-out and tells the account attestation.
TEST_F(AdmissionBounds, AnAttestedAccountPeerThatLeavesAtOnceIsListedNoMore)
{
    const QString peer = QStringLiteral("server_account_peer");
    node.environment.attestToken = 3;
    node.environment.attestOutcome
        = AttestResult::ok(DeviceIdentityClaim(peer, QStringLiteral("Laptop"), QStringLiteral("Linux")));
    test::SodiumEnvelopeCrypto keys;
    test::RawWebSocketClient client(address(30));
    const Json info { { "id", json::toStd(peer) }, { "name", "Laptop" }, { "deviceType", "desktop" }, { "attest", true } };
    ASSERT_TRUE(client.open(node.port(), "/ws?deviceInfo=" + QUrl::toPercentEncoding(json::dump(info))));
    ASSERT_TRUE(client.waitForType(QStringLiteral("handshake")));
    client.sendJson(Json { { "type", "handshake" }, { "senderId", json::toStd(peer) },
        { "publicKey", json::toStd(keys.getPublicKeyPem().value()) }, { "signingPublicKey", json::toStd(keys.signingPublicKey()) } });
    ASSERT_TRUE(client.waitForType(QStringLiteral("device_info"))) << "admitted by the attestation";
    ASSERT_TRUE(node.server->connectionManager().getDeviceConnections(peer));

    client.socket.abort();
    EXPECT_TRUE(waitUntil([&] { return !node.server->connectionManager().getDeviceConnections(peer); }, 5000))
        << "no closed socket is left in the device's fan-out";
    EXPECT_EQ(node.environment.attestInboundDisconnected, QStringList { peer });
}

} // namespace
} // namespace tavlimo
