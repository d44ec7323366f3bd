// A socket that the account peer service would dial (here a small WebSocket server on 127.0.0.1
// standing in for the other signed-in device) is adopted by the real LAN server as an authorised
// connection and carries encrypted text both ways.

#include "app/core/models/message_model.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "app/core/utils/iso_time.h"
#include "tests/support/messaging_node.h"
#include "tests/support/sodium_envelope_crypto.h"
#include "tests/support/wait_until.h"

#include <QDeadlineTimer>
#include <QTest>
#include "app/core/services/web_server/websocket/connection_limits.h"
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

using namespace tavlimo;
using test::waitUntil;

namespace {


// The one id is used for attaching, for the sender fields and for message lookup; the checks work
// because all of these name the same device.
const QString kPeerId = QStringLiteral("peer_same_account_device");

// The other device's end of the adopted socket.
struct PeerEnd {
    PeerEnd() : server(QStringLiteral("peer"), QWebSocketServer::NonSecureMode)
    {
        // Port 0 lets the system choose a free port, which dial() reads back through serverPort().
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            // A new connection replaces the previous one, so the struct holds the latest socket
            // only, while the received texts go on accumulating.
            socket.reset(server.nextPendingConnection());
            QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [this](const QString& t) { received << t; });
        });
    }
    test::SodiumEnvelopeCrypto keys;
    QWebSocketServer server;
    // Declared after the server so that it is destroyed before it. Qt makes an accepted socket a
    // child of its server, which would otherwise delete it a second time.
    std::unique_ptr<QWebSocket> socket;
    QStringList received;
};

struct AdoptionFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(node.start()); }

    // Our own dialling end, as the account peer link opens it; the other device's server is Qt's.
    WebSocketConnection* dial()
    {
        // Drops the end left over from an earlier dial; otherwise the wait below could be
        // satisfied by the old socket.
        peer.socket.reset();
        auto* socket = new WebSocketConnection(ConnectionLimits {}.unadmittedIncomingMessage);
        // The fixture keeps ownership and callers get a plain pointer, which stays valid until the
        // fixture ends, even after the socket is detached.
        sockets.emplace_back(socket);
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(peer.server.serverPort())));
        // The two ends report the connection through separate events in no fixed order, so both
        // are awaited. EXPECT is used because ASSERT cannot return from a function that has a
        // result.
        EXPECT_TRUE(waitUntil([&] { return socket->isValid() && peer.socket; }));
        return socket;
    }

    // Declared first so the sockets outlive the server that holds them in its registry.
    std::vector<std::unique_ptr<WebSocketConnection>> sockets;
    PeerEnd peer;
    test::MessagingNode node{test::findFreePortBlock(10)};
};

} // namespace

TEST_F(AdoptionFixture, AdoptedSocketIsAnAuthorisedConnectionBothWays)
{
    WebSocketConnection* socket = dial();
    // The test plays the link's part and passes incoming text on to the router. It is connected
    // before the attach so that no text can arrive without a route.
    QObject::connect(socket, &WebSocketConnection::textMessageReceived, [&](const QByteArray& text) {
        node.lan->accountPeers().routePeerMessage(socket, WebSocketFrame { false, text });
    });
    node.lan->accountPeers().attachAccountPeer(socket, kPeerId, QStringLiteral("macOS"), true, QStringLiteral("127.0.0.1"),
                                               QStringLiteral("Work Mac"), peer.keys.getPublicKeyPem().value(),
                                               peer.keys.signingPublicKey());
    const auto record = node.devices->getDeviceInfo(kPeerId);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isValidated());
    EXPECT_TRUE(record->accountVerified());
    EXPECT_TRUE(record->isConnected());
    // The peer was dialled on a real port, yet the record holds 0: the port of the dialled socket
    // is not taken over into the device record.
    EXPECT_EQ(record->port(), 0);
    EXPECT_EQ(node.lan->pipeline().admissionOf(socket)->authorizedDeviceId(),
              kPeerId);
    EXPECT_TRUE(node.server->connectionManager().getConnectionId(socket)->startsWith(QStringLiteral("peer_out_")));

    // The peer's text arrives through the pipeline and lands under the peer.
    const Json inner{{"type", "text"}, {"id", "4242"}, {"senderId", json::toStd(kPeerId)}, {"content", "from the peer"},
                     {"timestamp", json::toStd(iso_time::formatUtc(QDateTime::currentDateTimeUtc()))}};
    // The message is sealed with the peer's own key for the node's public key, so the node can
    // read it only if it took the peer's public key from the attach call.
    const auto sealed = peer.keys.encryptMessageWithPeerKey(node.keys->getPublicKeyPem().value_or(QString()), json::dump(inner));
    // The signature covers the ciphertext as the text that travels in the frame, not its decoded
    // bytes and not the plaintext. Sender and receiver must use the same form or verification
    // fails.
    const Json envelope{{"type", "encrypted_message"}, {"senderId", json::toStd(kPeerId)},
                        {"ciphertext", json::toStd(sealed->ciphertext)}, {"iv", json::toStd(sealed->iv)},
                        {"signature", json::toStd(*peer.keys.signBytes(sealed->ciphertext.toUtf8()))},
                        {"timestamp", json::toStd(iso_time::formatUtc(QDateTime::currentDateTimeUtc()))}};
    peer.socket->sendTextMessage(json::dump(envelope));
    ASSERT_TRUE(waitUntil([&] { return !node.store->getMessagesForDevice(kPeerId).isEmpty(); }));
    EXPECT_EQ(node.store->getMessagesForDevice(kPeerId)[0].content(), QStringLiteral("from the peer"));

    // A replay of the same frame on the adopted socket is refused.
    peer.socket->sendTextMessage(json::dump(envelope));
    // There is no event to wait for when a frame is refused, so a fixed pause gives the replay
    // time to arrive before the count is checked.
    QTest::qWait(200);
    EXPECT_EQ(node.store->getMessagesForDevice(kPeerId).size(), 1);

    // The reply leaves encrypted for the key the attestation proved.
    ASSERT_TRUE(node.sendText(kPeerId, QStringLiteral("to the peer")));
    ASSERT_TRUE(waitUntil([&] { return !peer.received.isEmpty(); }));
    const Json out = *json::parse(peer.received.last());
    ASSERT_EQ(out["type"], "encrypted_message");
    // Opening needs the peer's secret key and the node's public key, so success shows that the
    // reply was sealed for this peer and by this node.
    const auto opened = peer.keys.decryptMessageWithPeerKey(node.keys->getPublicKeyPem().value_or(QString()),
                                                            json::toQString(out["ciphertext"].get<std::string>()),
                                                            json::toQString(out["iv"].get<std::string>()));
    ASSERT_TRUE(opened);
    EXPECT_EQ((*json::parse(*opened))["content"], "to the peer");

    // Detaching takes the socket out of the connection registry; the socket object itself still
    // belongs to the fixture.
    node.lan->accountPeers().detachAccountPeer(socket);
    EXPECT_FALSE(node.server->connectionManager().getConnectionId(socket));
}

TEST_F(AdoptionFixture, NameAndTypeComeFromTheAttestationOrTheValidatedRecord)
{
    // Gives the device a known name, type and nickname beforehand, so an attach without
    // attestation has something better than its placeholder to fall back on.
    node.devices->updateDeviceInfo(kPeerId, DeviceModel(kPeerId, QStringLiteral("Known Mac"), QStringLiteral("macOS"),
                                                        QStringLiteral("10.0.0.2"), 0, QStringLiteral("10.0.0.2"),
                                                        QStringLiteral("Desk"), false, true));
    struct Case {
        bool attested;
        QString expectedName, expectedType;
    };
    // The case without attestation comes first, while the record still holds the name and type set
    // above.
    const Case cases[] = {
        {false, QStringLiteral("Known Mac"), QStringLiteral("macOS")},
        {true, QStringLiteral("Attested iPad"), QStringLiteral("iPadOS")},
    };
    for (const Case& c : cases) {
        WebSocketConnection* socket = dial();
        node.lan->accountPeers().attachAccountPeer(socket, kPeerId, c.attested ? QStringLiteral("iPadOS") : QStringLiteral("Unknown"),
                                                   c.attested, QStringLiteral("127.0.0.1"),
                                                   c.attested ? QStringLiteral("Attested iPad") : QStringLiteral("Placeholder"),
                                                   peer.keys.getPublicKeyPem().value(), peer.keys.signingPublicKey());
        const auto record = node.devices->getDeviceInfo(kPeerId);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->name(), c.expectedName);
        EXPECT_EQ(record->deviceType(), c.expectedType);
        // The attach call carries no nickname, so the one already in the record has to survive
        // both cases.
        EXPECT_EQ(record->nickname(), QStringLiteral("Desk"));
        node.lan->accountPeers().detachAccountPeer(socket);
    }

    // For an id without a record there is nothing to fall back on, so the placeholder name and
    // type are used as passed. The empty signing key does not stop the attach.
    const QString fresh = QStringLiteral("peer_never_seen");
    WebSocketConnection* socket = dial();
    node.lan->accountPeers().attachAccountPeer(socket, fresh, QStringLiteral("Unknown"), false, QStringLiteral("127.0.0.1"),
                                               QStringLiteral("Placeholder"), peer.keys.getPublicKeyPem().value(), QString());
    EXPECT_EQ(node.devices->getDeviceInfo(fresh)->name(), QStringLiteral("Placeholder"));
    EXPECT_EQ(node.devices->getDeviceInfo(fresh)->deviceType(), QStringLiteral("Unknown"));
}
