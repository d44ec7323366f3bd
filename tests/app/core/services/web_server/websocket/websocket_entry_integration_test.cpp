/*
 * Runs a server on loopback and follows WebSocket clients from the upgrade request to the close.
 * The fixture's hooks copy admissions and frames into vectors, and the tests wait on those
 * vectors, on socket states or on the connection registry while the server works. Pings,
 * replacement of duplicates, reaping and delayed closes are stepped by advancing the rig's clock,
 * so a test can look at the state between two steps. The usual sequence is to open a client, wait
 * until both ends are connected, advance the clock, then compare the close code, the reason and
 * what is left registered.
 */
#include "tests/app/core/services/web_server/server_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/raw_websocket_client.h"

#include <QRegularExpression>

namespace tavlimo::test {
namespace {

// One call of the admission hook. The channel pointer is not owned here; once a connection may
// have closed, the tests use it only as a lookup key and do not dereference it.
struct Admitted {
    WebSocketConnection* channel = nullptr;
    QString id;
    std::optional<Json> info;
};

class WebSocketEntryTest : public ::testing::Test {
protected:
    // The hooks go in before the server starts, so no connection can be admitted without being
    // recorded.
    void SetUp() override
    {
        rig.server->hooks().onConnectionAdmitted
            = [this](WebSocketConnection* channel, QString id, std::optional<Json> info) -> QCoro::Task<> {
            // The hook is an ordinary function that returns a task, so the entry is stored during
            // the call itself. The inner coroutine captures nothing and therefore does not depend
            // on this closure staying alive.
            admitted.push_back({ channel, id, info });
            return []() -> QCoro::Task<> { co_return; }();
        };
        rig.server->hooks().onFrame = [this](WebSocketConnection* channel, const WebSocketFrame& frame) {
            rig.connections().getDeviceInfoByWebSocket(channel);
            frames.push_back(frame);
        };
        rig.start();
    }

    // Opens a client and waits until the server has registered it.
    std::unique_ptr<QWebSocket> open(const QString& pathAndQuery, const QString& origin = {})
    {
        // The count is taken before connecting, so only a new admission ends the wait. Admission
        // is the server's view: the client may not have read the 101 answer yet, which is why
        // callers that go on to use the socket wait for ConnectedState themselves. A gtest ASSERT
        // needs a void function, so a time-out here is recorded with EXPECT and the client is
        // returned all the same.
        auto client = std::make_unique<QWebSocket>(origin);
        const size_t before = admitted.size();
        client->open(wsUrl(rig.port(), pathAndQuery));
        EXPECT_TRUE(waitFor([&] { return admitted.size() > before; })) << pathAndQuery.toStdString();
        return client;
    }

    ServerRig rig;
    std::vector<Admitted> admitted;
    std::vector<WebSocketFrame> frames;
};

TEST_F(WebSocketEntryTest, ClientOnAnyPathIsRegisteredWithItsDeviceInfo)
{
    // The keys are deliberately comparable as text: the test checks dump() against this exact
    // string, so their order (id, name, deviceType) has to survive parsing.
    const QString info = QStringLiteral(R"({"id":"web_1","name":"Firefox on Linux","deviceType":"web"})");
    const QString once = QString::fromUtf8(QUrl::toPercentEncoding(info));
    const QString twice = QString::fromUtf8(QUrl::toPercentEncoding(once));
    struct Case {
        QString query;
        std::optional<std::string> expected;
    };
    // Encoding once or twice gives the same object, whatever the path. Valid JSON that is not an
    // object, plain text and a missing parameter all give no info, yet the client is still
    // admitted. With attest true only id and attest remain, so the name "Mac" is dropped, and an
    // empty id is dropped as well. With attest false the object comes through whole.
    const std::vector<Case> cases = {
        { QStringLiteral("/ws?deviceInfo=") + once, info.toStdString() },
        { QStringLiteral("/some/other/path?deviceInfo=") + twice, info.toStdString() },
        { QStringLiteral("/?deviceInfo=") + QString::fromUtf8(QUrl::toPercentEncoding("[1,2]")), std::nullopt },
        { QStringLiteral("/?deviceInfo=plain"), std::nullopt },
        { QStringLiteral("/"), std::nullopt },
        { QStringLiteral("/?deviceInfo=")
                + QString::fromUtf8(QUrl::toPercentEncoding(R"({"id":"dev-9","name":"Mac","attest":true})")),
            R"({"id":"dev-9","attest":true})" },
        { QStringLiteral("/?deviceInfo=") + QString::fromUtf8(QUrl::toPercentEncoding(R"({"id":"","attest":true})")),
            R"({"attest":true})" },
        { QStringLiteral("/?deviceInfo=")
                + QString::fromUtf8(QUrl::toPercentEncoding(R"({"id":"dev-9","name":"Mac","attest":false})")),
            R"({"id":"dev-9","name":"Mac","attest":false})" },
    };
    // The dots of the address become underscores. The digit field has a fixed width, so comparing
    // two ids from one address as strings compares that number first; the ordering loop at the end
    // of the test needs this.
    const QRegularExpression idShape(QStringLiteral("^web_127_0_0_1_\\d{13}_[0-9a-z]{8}$"));
    for (const Case& c : cases) {
        auto client = open(c.query);
        // The reference points into the vector and would dangle if a later admission made it grow.
        // It is used only until the end of this pass, before the next open().
        const Admitted& last = admitted.back();
        EXPECT_TRUE(idShape.match(last.id).hasMatch()) << last.id.toStdString();
        EXPECT_EQ(rig.connections().getConnectionId(last.channel), last.id);
        EXPECT_EQ(rig.server->getConnectionIp(last.channel), QStringLiteral("127.0.0.1"));
        // ASSERT guards the dereference below it: without a value, reading last.info would be
        // undefined.
        if (c.expected) {
            ASSERT_TRUE(last.info.has_value()) << c.query.toStdString();
            EXPECT_EQ(last.info->dump(), *c.expected);
        } else {
            EXPECT_FALSE(last.info.has_value()) << c.query.toStdString();
        }
    }
    // Ids are ordered by creation, which the duplicate-address check relies on.
    for (size_t i = 1; i < admitted.size(); ++i)
        EXPECT_LT(admitted[i - 1].id, admitted[i].id);
}

// A refused origin is answered with HTTP 403, so no connection is admitted or registered for it,
// while the server's own origin passes.
TEST_F(WebSocketEntryTest, OriginGateDecidesBeforeTheUpgrade)
{
    // The capture has to exist before the request is sent, or the warning written during the
    // refusal would be missed.
    LogCapture logs;
    // This client is built by hand because open() waits for an admission, which must not happen
    // here.
    QWebSocket foreign(QStringLiteral("http://evil.example"));
    foreign.open(wsUrl(rig.port(), QStringLiteral("/ws")));
    EXPECT_TRUE(waitFor([&] { return foreign.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(foreign.errorString().contains(QStringLiteral("403"))) << foreign.errorString().toStdString();
    EXPECT_TRUE(admitted.empty());
    EXPECT_TRUE(rig.connections().allConnections().isEmpty());
    EXPECT_TRUE(logs.contains(
        LogLevel::Warning, QStringLiteral("🔒 SECURITY: 拒绝 WebSocket 升级 —— origin=http://evil.example")));

    // The origin is built with the port the rig is listening on. The final count of one shows that
    // the refused client was not admitted late either.
    auto same = open(QStringLiteral("/ws"), QStringLiteral("http://127.0.0.1:%1").arg(rig.port()));
    EXPECT_TRUE(waitFor([&] { return same->state() == QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(admitted.size(), 1u);
}

// Handshakes the WebSocket layer would drop without a word get the HTTP refusal instead; what
// it takes still upgrades.
TEST_F(WebSocketEntryTest, UpgradesTheWebSocketLayerCannotTakeAreRefusedWithAStatus)
{
    // The limit counts the line without its CRLF. The fixed parts of the request line are "GET "
    // with 4 bytes, the slash with 1 and " HTTP/1.1" with 9, which gives the 14 taken off below,
    // so a target built for `longest` fills the line exactly and one for `longest + 1` exceeds it
    // by one byte.
    const qsizetype longest = HttpRequestHead::kMaxUpgradeLineSize;
    // "GET " + target + " HTTP/1.1" is the request line.
    const auto target = [](qsizetype lineLength) { return "/" + QByteArray(lineLength - 14, 'a'); };
    // "X-Long: " takes 8 bytes, so the name and value together are lineLength bytes long; the CRLF
    // comes on top.
    const auto header = [](qsizetype lineLength) { return "X-Long: " + QByteArray(lineLength - 8, 'b') + "\r\n"; };
    struct Case {
        const char* label;
        QByteArray target;
        QByteArray upgrade;
        QByteArray extra;
        QByteArray status;
    };
    // Each size limit is tried at its last accepted length and one byte beyond, which catches an
    // off-by-one in either direction. A list of protocols in Upgrade gets 400 whichever comes
    // first, while a single token is matched without regard to case.
    const Case cases[] = {
        {"longest request line", target(longest), "websocket", {}, "101"},
        {"request line one byte longer", target(longest + 1), "websocket", {}, "431"},
        {"target far longer", "/" + QByteArray(12000, 'a'), "websocket", {}, "431"},
        {"longest header line", "/", "websocket", header(longest), "101"},
        {"header line one byte longer", "/", "websocket", header(longest + 1), "431"},
        {"websocket and h2c", "/", "websocket, h2c", {}, "400"},
        {"h2c and websocket", "/", "h2c, websocket", {}, "400"},
        {"token in other letters", "/", "WebSocket", {}, "101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The request is written out as bytes because QWebSocket would compose its own request
        // line and headers. There is no Origin header, and the 101 cases show that its absence
        // does not block an upgrade.
        const QByteArray request = "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(rig.port())
                                   + "\r\nUpgrade: " + c.upgrade
                                   + "\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   + c.extra + "\r\n";
        // Reading stops at the blank line that ends the headers. After a 101 the connection stays
        // open, so waiting for the peer to close would not work for the accepted cases.
        const QByteArray answer
            = exchange(rig.port(), request, [](const QByteArray& received) { return received.contains("\r\n\r\n"); });
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + c.status)) << answer.left(60).constData();
    }
}

TEST_F(WebSocketEntryTest, FramesReachThePipelineHook)
{
    auto client = open(QStringLiteral("/ws"));
    // Qt's client sends nothing until it is connected, so messages sent straight after open()
    // could be lost.
    ASSERT_TRUE(waitFor([&] { return client->state() == QAbstractSocket::ConnectedState; }));
    client->sendTextMessage(QStringLiteral(R"({"type":"heartbeat"})"));
    client->sendBinaryMessage(QByteArray("\x01\x02", 2));
    // Both frames travel on one connection and so arrive in the order sent, which lets the checks
    // below use fixed indexes.
    ASSERT_TRUE(waitFor([&] { return frames.size() == 2; }));
    EXPECT_FALSE(frames[0].binary);
    EXPECT_EQ(frames[0].data, R"({"type":"heartbeat"})");
    EXPECT_TRUE(frames[1].binary);
}

// A peer that stops answering pings is closed by the WebSocket layer one interval later.
TEST_F(WebSocketEntryTest, PeerThatDoesNotAnswerPingsIsClosed)
{
    // A plain TCP socket is used because QWebSocket answers pings by itself. Here nothing replies
    // unless the test writes it.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, quint16(rig.port()));
    ASSERT_TRUE(waitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
    raw.write("GET /mute HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    QByteArray received;
    // Reads may split the response anywhere, so the bytes are gathered until the headers are
    // complete. The wait also needs the admission, so that the connection is registered before the
    // clock moves.
    ASSERT_TRUE(waitFor([&] {
        received += raw.readAll();
        return received.contains("\r\n\r\n") && !admitted.empty();
    }));
    EXPECT_TRUE(received.startsWith("HTTP/1.1 101"));
    received.clear();

    // The first interval only sends a ping; the connection must still be registered after it. The
    // second interval finds that ping unanswered and closes.
    rig.clock.advance(WebSocketEntry::kPingInterval);
    ASSERT_TRUE(waitFor([&] {
        received += raw.readAll();
        return !received.isEmpty();
    }));
    EXPECT_EQ(quint8(received[0]), 0x89); // a ping, left unanswered
    EXPECT_EQ(rig.connections().allConnections().size(), 1);

    received.clear();
    rig.clock.advance(WebSocketEntry::kPingInterval);
    // The close frame has two header bytes and a two-byte code. Frames from a server are not
    // masked, so the code can be read directly from bytes 2 and 3: 0x03 0xE9 is 3 * 256 + 233 =
    // 1001.
    ASSERT_TRUE(waitFor([&] {
        received += raw.readAll();
        return received.size() >= 4;
    }));
    EXPECT_EQ(quint8(received[0]), 0x88); // close
    EXPECT_EQ((quint8(received[2]) << 8) | quint8(received[3]), 1001);
}

// Only a pong that echoes the server's own last ping counts: a peer that sends pongs of its own
// without reading what it is sent is closed like one that sends none.
TEST_F(WebSocketEntryTest, OnlyPongsThatAnswerTheServersPingKeepAPeerAlive)
{
    // From two addresses, so that neither replaces the other.
    test::RawWebSocketClient answering(QHostAddress(QStringLiteral("127.0.0.5")));
    test::RawWebSocketClient pretending(QHostAddress(QStringLiteral("127.0.0.6")));
    // This client leaves the server's pings unanswered and instead sends pongs with a payload of
    // its own choice.
    pretending.answerPings = false;
    ASSERT_TRUE(answering.open(rig.port()));
    ASSERT_TRUE(pretending.open(rig.port()));
    ASSERT_TRUE(waitFor([&] { return admitted.size() == 2; }));
    // Three intervals are one more than an unanswered peer survives. Each round waits until the
    // answering client has seen that round's ping, for example its third when round is 2, so the
    // clock does not run ahead of it.
    for (int round = 0; round < 3; ++round) {
        rig.clock.advance(WebSocketEntry::kPingInterval);
        ASSERT_TRUE(waitFor([&] { return answering.pings > round; }));
        pretending.sendPong("still here");
    }
    // The code stays at -1 until a close frame has been read, so any value from 0 up means the
    // server has closed this peer.
    ASSERT_TRUE(waitFor([&] { return pretending.closeCode >= 0; }));
    EXPECT_EQ(pretending.closeCode, QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_EQ(answering.closeCode, -1);
    EXPECT_FALSE(answering.closed);
}

TEST_F(WebSocketEntryTest, OversizedMessagesCloseTheConnection)
{
    auto client = open(QStringLiteral("/big"));
    ASSERT_TRUE(waitFor([&] { return client->state() == QAbstractSocket::ConnectedState; }));
    // One byte over the limit is the smallest message that must be refused. It must end the
    // connection with "too much data" and must not reach the frame hook.
    client->sendBinaryMessage(QByteArray(ConnectionLimits {}.admittedIncomingMessage + 1, 'x'));
    // Qt's client goes on sending after our close frame: the close time-out cuts it.
    QTest::qWait(300);
    // The close time-out runs on the rig's clock, so the real waiting above cannot trigger it;
    // this step does.
    rig.clock.advance(WebSocketConnection::kCloseTimeout);
    ASSERT_TRUE(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }, 30000));
    EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_TRUE(frames.empty());
    EXPECT_TRUE(rig.connections().allConnections().isEmpty());
}

// Two clients from one address stay registered together until the duplicate check runs. The older
// one then gets a disconnect message first and the close frame a little later, while the newer one
// is left alone.
TEST_F(WebSocketEntryTest, NewerConnectionFromTheSameAddressReplacesTheOlder)
{
    auto older = open(QStringLiteral("/a"));
    auto newer = open(QStringLiteral("/b"));
    QStringList olderTexts;
    QObject::connect(older.get(), &QWebSocket::textMessageReceived, [&](const QString& t) { olderTexts << t; });
    ASSERT_TRUE(waitFor([&] { return newer->state() == QAbstractSocket::ConnectedState; }));

    // The duplicate check is due on the rig's clock, so the listener connected above is in place
    // before any message can be sent.
    rig.clock.advance(std::chrono::milliseconds(500));
    ASSERT_TRUE(waitFor([&] { return !olderTexts.isEmpty(); }));
    const auto message = json::parse(olderTexts.first()).value();
    EXPECT_EQ(message["type"], "disconnect");
    EXPECT_EQ(message["reason"], "server_disconnect");
    EXPECT_EQ(message["senderId"], rig.server->getDeviceId().toStdString());
    EXPECT_TRUE(QString::fromStdString(message["timestamp"].get<std::string>()).endsWith(u'Z'));
    // The older connection leaves the registry as soon as it is told to go, although its socket is
    // still open. Code that walks the registry no longer sees it during that delay.
    EXPECT_EQ(rig.connections().allConnections(), QList<WebSocketConnection*> { admitted[1].channel });
    EXPECT_EQ(older->state(), QAbstractSocket::ConnectedState);

    // The close follows 100 ms after the message, so the client can read the reason as text before
    // the socket goes down.
    rig.clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(waitFor([&] { return older->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(older->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(older->closeReason(), QStringLiteral("server_disconnect"));
    EXPECT_EQ(newer->state(), QAbstractSocket::ConnectedState);
}

TEST_F(WebSocketEntryTest, RejectedAndTimedOutConnectionsGetDisconnectAndClose1000)
{
    auto rejected = open(QStringLiteral("/r"));
    QStringList texts;
    QObject::connect(rejected.get(), &QWebSocket::textMessageReceived, [&](const QString& t) { texts << t; });
    ASSERT_TRUE(waitFor([&] { return rejected->state() == QAbstractSocket::ConnectedState; }));
    const QString id = admitted.back().id;
    // This answer selects the reason: an id with a pending code request is reported as
    // verification_rejected, any other as verification_timeout.
    rig.server->hooks().hasPendingCodeRequest = [&](const QString& connectionId) { return connectionId == id; };

    LogCapture logs;
    // The second id belongs to no connection. It is skipped, but still counts towards the total,
    // hence "1 of 2" in the log.
    rig.server->handleRejectedConnections({ id, QStringLiteral("web_gone_1") });
    EXPECT_TRUE(logs.contains(QStringLiteral("Found 1 of 2 connections to reject")));
    EXPECT_TRUE(rig.connections().allConnections().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !texts.isEmpty(); }));
    const auto message = json::parse(texts.first()).value();
    // The key order is part of what is checked, so the message has to be built in exactly this
    // sequence.
    std::vector<std::string> keys;
    for (const auto& item : message.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "type", "reason", "senderId", "timestamp", "protocolVersion" }));
    EXPECT_EQ(message["reason"], "verification_rejected");
    rig.clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(waitFor([&] { return rejected->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(rejected->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(rejected->closeReason(), QStringLiteral("verification_rejected"));

    rig.clock.advance(std::chrono::milliseconds(600)); // let the duplicate check of the first pass
    auto timedOut = open(QStringLiteral("/t"));
    QStringList later;
    QObject::connect(timedOut.get(), &QWebSocket::textMessageReceived, [&](const QString& t) { later << t; });
    ASSERT_TRUE(waitFor([&] { return timedOut->state() == QAbstractSocket::ConnectedState; }));
    // The hook still recognises only the first id, so this connection takes the time-out branch.
    rig.server->handleRejectedConnections({ admitted.back().id });
    ASSERT_TRUE(waitFor([&] { return !later.isEmpty(); }));
    EXPECT_EQ(json::parse(later.first()).value()["reason"], "verification_timeout");
    rig.clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(waitFor([&] { return timedOut->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(timedOut->closeReason(), QStringLiteral("verification_timeout"));
}

// A validated desktop peer whose heartbeats came every `interval` seconds is closed once its
// silence exceeds the limit that interval gives.
TEST_F(WebSocketEntryTest, ReaperClosesSilentValidatedPeersAfterTheirLimit)
{
    // The pairs fit four intervals held between 20 and 60 seconds: 10 gives 40 and 15 gives 60,
    // while 3 would give 12 and is raised to 20, and 20 would give 80 and is cut to 60.
    struct Case {
        int intervalSeconds;
        int limitSeconds;
    };
    for (const Case c : { Case { 15, 60 }, Case { 3, 20 }, Case { 10, 40 }, Case { 20, 60 } }) {
        auto client = open(QStringLiteral("/peer"));
        ASSERT_TRUE(waitFor([&] { return client->state() == QAbstractSocket::ConnectedState; }));
        WebSocketConnection* channel = admitted.back().channel;
        const QString device = QStringLiteral("desktop-%1").arg(c.intervalSeconds);
        const DeviceModel model(device, QStringLiteral("Desk"), QStringLiteral("desktop"), QString(), 0, QString(),
            std::nullopt, false, true);
        rig.devices->updateDeviceInfo(device, model);
        // The connection id is tied to the device first, then the channel is registered under that
        // device. This links the connection to the desktop entry stored just above.
        rig.connections().updateDeviceMapping(admitted.back().id, device);
        rig.connections().registerDeviceConnection(device, channel);
        // Two heartbeats with the clock advanced between them give the server the interval to
        // measure. The inbound mark after the second one sets the point from which silence counts.
        rig.connections().markHeartbeatSeen(channel);
        rig.clock.advance(std::chrono::seconds(c.intervalSeconds));
        rig.connections().markHeartbeatSeen(channel);
        rig.connections().markInboundActivity(channel);

        int silent = 0;
        // The clock moves one second at a time so that `silent` shows when the close happened. The
        // connection vanishes from the registry when reaped; the cap of 120 turns a missing close
        // into a failed check instead of an endless loop.
        while (rig.connections().getConnectionId(channel) && silent < 120) {
            rig.clock.advance(std::chrono::seconds(1));
            ++silent;
        }
        // The close may come up to five seconds after the limit. For an interval of 10 the loop
        // has to end with `silent` between 41 and 45.
        EXPECT_GT(silent, c.limitSeconds) << c.intervalSeconds;
        EXPECT_LE(silent, c.limitSeconds + 5) << c.intervalSeconds;
        ASSERT_TRUE(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
        EXPECT_EQ(client->closeReason(), QStringLiteral("stale_no_inbound_activity"));
    }
}

TEST_F(WebSocketEntryTest, BrowsersAndPeersWithoutHeartbeatAreNeverReaped)
{
    auto browser = open(QStringLiteral("/browser"));
    ASSERT_TRUE(waitFor([&] { return browser->state() == QAbstractSocket::ConnectedState; }));
    const DeviceModel web(QStringLiteral("web_b"), QStringLiteral("Browser"), QStringLiteral("web"), QString(), 0,
        QString(), std::nullopt, true, true);
    rig.devices->updateDeviceInfo(web.id(), web);
    rig.connections().updateDeviceMapping(admitted.back().id, web.id());
    rig.connections().registerDeviceConnection(web.id(), admitted.back().channel);
    // With a heartbeat recorded, the browser is not spared merely for lacking one; the device type
    // "web" is what differs from the reaped desktop peers.
    rig.connections().markHeartbeatSeen(admitted.back().channel);
    // Thirty steps of 5 seconds make 150 seconds of silence, well past the longest limit of 60
    // seconds in the reaper test.
    for (int i = 0; i < 30; ++i)
        rig.clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(rig.connections().allConnections().size(), 1);
    EXPECT_EQ(browser->state(), QAbstractSocket::ConnectedState);
}

// Two connections belong to one device. Closing the first must leave the token and the online
// state alone; closing the last removes both. The clock is not advanced, so the duplicate check
// for a shared address does not interfere.
TEST_F(WebSocketEntryTest, LastConnectionOfADeviceTakesItsTokensAndRegistryPresenceAlong)
{
    auto first = open(QStringLiteral("/1"));
    auto second = open(QStringLiteral("/2"));
    ASSERT_TRUE(waitFor([&] { return second->state() == QAbstractSocket::ConnectedState; }));
    const QString device = QStringLiteral("web_two_tabs");
    const DeviceModel model(
        device, QStringLiteral("Tabs"), QStringLiteral("web"), QString(), 0, QString(), std::nullopt, true, true);
    rig.devices->updateDeviceInfo(device, model);
    QStringList cancelled;
    // This hook fires for each closed connection, not once per device, so the list holds one entry
    // after the first close and two after the second.
    rig.server->hooks().cancelActiveTransfersForConnection = [&](const QString&, const QString& d) { cancelled << d; };
    for (const Admitted& a : admitted) {
        rig.connections().updateDeviceMapping(a.id, device);
        rig.connections().registerDeviceConnection(device, a.channel);
    }
    const QString token = rig.tokens->generateToken(QStringLiteral("t1"), device, 1, QStringLiteral("127.0.0.1"));
    drainEvents();

    first->close();
    ASSERT_TRUE(waitFor([&] { return rig.connections().allConnections().size() == 1; }));
    EXPECT_EQ(cancelled, QStringList { device });
    // Both validations use the same arguments, so the change from valid to notFound can only come
    // from the last connection closing.
    EXPECT_EQ(rig.tokens->validateToken(token, QStringLiteral("127.0.0.1"), QStringLiteral("t1"), device),
        TokenValidationResult::valid);
    EXPECT_TRUE(rig.registry->device(device)->isConnected());

    second->close();
    ASSERT_TRUE(waitFor([&] { return rig.connections().allConnections().isEmpty(); }));
    EXPECT_EQ(cancelled.size(), 2);
    EXPECT_EQ(rig.tokens->validateToken(token, QStringLiteral("127.0.0.1"), QStringLiteral("t1"), device),
        TokenValidationResult::notFound);
    // The device keeps its registry entry when it goes offline; only its connected and validated
    // states are cleared.
    EXPECT_FALSE(rig.registry->device(device)->isConnected());
    EXPECT_FALSE(rig.registry->device(device)->isValidated());
}

TEST_F(WebSocketEntryTest, DeviceListDisconnectTakesTheDeviceOfflineAndClosesItsConnections)
{
    auto client = open(QStringLiteral("/d"));
    QStringList texts;
    QObject::connect(client.get(), &QWebSocket::textMessageReceived, [&](const QString& t) { texts << t; });
    ASSERT_TRUE(waitFor([&] { return client->state() == QAbstractSocket::ConnectedState; }));
    const QString device = QStringLiteral("desk-1");
    rig.devices->updateDeviceInfo(device,
        DeviceModel(device, QStringLiteral("Desk"), QStringLiteral("desktop"), QString(), 0, QString(), std::nullopt,
            false, true));
    rig.connections().updateDeviceMapping(admitted.back().id, device);
    rig.connections().registerDeviceConnection(device, admitted.back().channel);
    drainEvents();
    // This confirms the starting point. Without it, the checks for "not connected" below could
    // pass for a device that was never online.
    ASSERT_TRUE(rig.registry->device(device)->isConnected());

    // The registry shows the device offline as soon as the call returns, before the client has
    // been told. The message and the delayed close then follow as in the other server disconnects.
    rig.registry->disconnectDevice(device);
    EXPECT_FALSE(rig.registry->device(device)->isConnected());
    ASSERT_TRUE(waitFor([&] { return !texts.isEmpty(); }));
    EXPECT_EQ(json::parse(texts.first()).value()["reason"], "server_disconnect");
    rig.clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    // Checked again because the late close is processed after the device went offline and must not
    // change that state.
    EXPECT_FALSE(rig.registry->device(device)->isConnected());
}

} // namespace
} // namespace tavlimo::test
