// The WebSocket layer over real sockets on 127.0.0.1: our client against our server, and each
// against a peer written on a bare TCP socket that does what a well-behaved peer never does.

#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/services/web_server/websocket/websocket_handshake.h"
#include "tests/support/raw_websocket_client.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"
#include "tests/support/websocket_test_server.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tavlimo;
using test::waitUntil;

namespace {

// 16777216 bytes, well above the largest message sent below (5 MiB + 3 bytes), so the echo test
// does not run into it.
constexpr qint64 kLimit = 16 * 1024 * 1024;

// Our client, recording what it is told.
struct Client {
    // The slots capture `this`, so a Client has to stay where it was built: a moved one would
    // still record into the old object. The connection is given the clock by reference, so a test
    // that passes its own declares it before the Client.
    explicit Client(Clock& clock = Clock::system())
        : connection(std::make_unique<WebSocketConnection>(kLimit, clock))
    {
        QObject::connect(connection.get(), &WebSocketConnection::connected, [this] { connected = true; });
        QObject::connect(connection.get(), &WebSocketConnection::textMessageReceived,
            [this](const QByteArray& m) { texts.push_back(m); });
        QObject::connect(connection.get(), &WebSocketConnection::binaryMessageReceived,
            [this](const QByteArray& m) { binaries.push_back(m); });
        QObject::connect(connection.get(), &WebSocketConnection::errorOccurred,
            [this](QAbstractSocket::SocketError) { ++errors; });
        QObject::connect(connection.get(), &WebSocketConnection::disconnected, [this] { ++disconnections; });
    }

    std::unique_ptr<WebSocketConnection> connection;
    bool connected = false;
    std::vector<QByteArray> texts;
    std::vector<QByteArray> binaries;
    // Errors and disconnections are counted rather than flagged, so a test can tell exactly one
    // report from two, or require none.
    int errors = 0;
    int disconnections = 0;
};

// A server that answers every request with `answer` (and, after it, `frames`).
class CannedServer : public QObject {
public:
    // `answer` gets the client's key and returns the raw bytes to write, which may be a refusal, a
    // handshake followed by frames, or nothing.
    explicit CannedServer(std::function<QByteArray(const QByteArray& key)> answer)
        : answer_(std::move(answer))
    {
        // With no port given the system picks a free one, which url() reads back, so tests do not
        // compete for a fixed number.
        listener_.listen(QHostAddress::LocalHost);
        connect(&listener_, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = listener_.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // TCP may deliver the request in pieces, so they are gathered until the blank line
                // that ends the headers. The buffer and `answered_` belong to the server, not to
                // the socket, so one CannedServer serves one connection.
                request_ += socket->readAll();
                if (!request_.contains("\r\n\r\n") || answered_)
                    return;
                // Bytes that come after the request, such as the client's close frame, must not
                // set off a second answer.
                answered_ = true;
                QByteArray key;
                // The name is matched in lower case, but the value is cut from the original line
                // because the key is case-sensitive. 18 is the length of "sec-websocket-key:", and
                // trimmed() also drops the '\r' left by splitting at '\n'.
                for (const QByteArray& line : request_.split('\n'))
                    if (line.toLower().startsWith("sec-websocket-key:"))
                        key = line.mid(18).trimmed();
                socket->write(answer_(key));
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(listener_.serverPort())); }

private:
    std::function<QByteArray(const QByteArray&)> answer_;
    QTcpServer listener_;
    QByteArray request_;
    bool answered_ = false;
};

// The proper answer for `key`. The cases below alter it or append to it, so that only the altered
// part can be why the client refuses.
QByteArray accepting(const QByteArray& key) { return WebSocketHandshake::serverAnswer(key); }

} // namespace

// Messages of every length form, text in several scripts and binary, reach the other end as
// the same bytes, both ways.
TEST(WebSocketConnection, CarriesMessagesOfEveryLengthFormBothWays)
{
    test::WebSocketTestServer server;
    server.echo = true;
    Client client;
    client.connection->open(server.url(QStringLiteral("/ws?deviceInfo=%7B%22id%22%3A1%7D")));
    ASSERT_TRUE(waitUntil([&] { return client.connected; }, 5000));
    ASSERT_TRUE(server.waitForConnections());
    // Compared in encoded form, so the escapes must reach the server as they were written in the
    // URL.
    EXPECT_EQ(server.accepted[0]->requestUrl().query(QUrl::FullyEncoded), QStringLiteral("deviceInfo=%7B%22id%22%3A1%7D"));

    // The sizes sit on the edges of the frame's length forms: 125 is the last that fits the 7-bit
    // field, 126 and 65535 are the ends of the 16-bit form, and 65536 is the first that needs 64
    // bits.
    std::vector<QByteArray> texts = { QByteArray(), QByteArray(125, 'a'), QByteArray(126, 'b'),
        QByteArray(65535, 'c'), QByteArray(65536, 'd'), QStringLiteral("grüße ✓ 你好 🙂").toUtf8() };
    // The odd 3 bytes keep the size from being a multiple of the 4-byte mask, and the running
    // alphabet makes a lost or shifted piece show up in the comparison.
    QByteArray chunk(5 * 1024 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i)
        chunk[i] = char('A' + i % 26);
    texts.push_back(chunk);
    // The return value may exceed the text's size but not fall below it; a refused send gives -1.
    for (const QByteArray& text : texts)
        ASSERT_GE(client.connection->sendTextMessage(text), text.size());
    // The length is given because the literal holds a NUL, at which QByteArray would otherwise
    // stop: 3 escaped bytes and the 7 of " binary" make 10. 0xFF cannot occur in UTF-8, so this
    // content could not travel as text.
    const QByteArray binary("\x00\xff\x80 binary", 10);
    client.connection->sendBinaryMessage(binary);

    ASSERT_TRUE(waitUntil([&] { return client.texts.size() == texts.size() && client.binaries.size() == 1; }, 20000));
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(client.texts[i], texts[i]) << "message " << i;
    EXPECT_EQ(client.binaries[0], binary);
}

// Pings are answered with their payload; the close handshake carries the closer's code and
// reason to the other end, which answers it, and both sockets end.
TEST(WebSocketConnection, AnswersPingsAndRunsTheClosingHandshakeFromEitherEnd)
{
    for (const bool clientCloses : { true, false }) {
        test::WebSocketTestServer server;
        Client client;
        client.connection->open(server.url());
        ASSERT_TRUE(waitUntil([&] { return client.connected; }, 5000));
        ASSERT_TRUE(server.waitForConnections());
        WebSocketConnection* serverSide = server.accepted[0];
        QByteArray pong;
        // The pong is watched on the server's side, which sends the ping; no code in the test
        // answers for the client, so its connection has to do that itself.
        QObject::connect(serverSide, &WebSocketConnection::pong,
            [&](quint64, const QByteArray& payload) { pong = payload; });
        ASSERT_TRUE(serverSide->ping("are you there"));
        ASSERT_TRUE(waitUntil([&] { return !pong.isEmpty(); }, 5000));
        EXPECT_EQ(pong, QByteArray("are you there"));

        bool serverEnded = false;
        QObject::connect(serverSide, &WebSocketConnection::disconnected, [&] { serverEnded = true; });
        WebSocketConnection* closer = clientCloses ? client.connection.get() : serverSide;
        WebSocketConnection* other = clientCloses ? serverSide : client.connection.get();
        closer->close(WebSocketCloseCode(4001), QStringLiteral("done ✓"));
        // Once close() has been called, sending is refused with -1 even though the handshake is
        // still under way. When the server is the closer, the empty `client.texts` below also
        // shows that nothing slipped out.
        EXPECT_EQ(closer->sendTextMessage("after close"), -1);
        ASSERT_TRUE(waitUntil([&] { return serverEnded && client.disconnections == 1; }, 5000));
        EXPECT_EQ(int(other->closeCode()), 4001);
        EXPECT_EQ(other->closeReason(), QStringLiteral("done ✓"));
        // The closer ends with the same code as the other end, and an orderly close must not be
        // reported to the client as an error.
        EXPECT_EQ(int(closer->closeCode()), 4001);
        EXPECT_EQ(client.errors, 0);
        EXPECT_TRUE(client.texts.empty());
    }
}

// What a server must refuse from a client, over a real socket: the close frame carries the
// code, and the server ends the connection without waiting for the peer.
TEST(WebSocketConnection, ServerFailsAMisbehavingClientWithTheRightCloseCode)
{
    struct Case {
        const char* what;
        QByteArray wire;
        int code;
    };
    // Lengths are explicit because most of these frames contain NULs. In "too big" the 64-bit
    // length reads 0x01000001 = 16777217, one byte over 16 MiB, and no payload follows, so the
    // server has to refuse on the header alone.
    const std::vector<Case> cases = {
        { "unmasked text frame", QByteArray("\x81\x02hi", 4), 1002 },
        { "reserved bit", QByteArray("\xC1\x80\0\0\0\0", 6), 1002 },
        { "unknown opcode", QByteArray("\x83\x80\0\0\0\0", 6), 1002 },
        { "ping over 125 bytes", QByteArray("\x89\xFE\x00\x7E\0\0\0\0", 8) + QByteArray(126, 'p'), 1002 },
        { "bad UTF-8", QByteArray("\x81\x82\0\0\0\0\xC0\xAF", 8), 1007 },
        { "too big", QByteArray("\x81\xFF\x00\x00\x00\x00\x01\x00\x00\x01\0\0\0\0", 14), 1009 },
    };
    for (const Case& c : cases) {
        test::WebSocketTestServer server;
        test::RawWebSocketClient peer;
        ASSERT_TRUE(peer.open(server.port())) << c.what;
        ASSERT_TRUE(server.waitForConnections()) << c.what;
        peer.socket.write(c.wire);
        ASSERT_TRUE(peer.waitForClose()) << c.what;
        EXPECT_EQ(peer.closeCode, c.code) << c.what;
        // No part of a refused frame may be handed on as a message.
        EXPECT_TRUE(server.received.empty()) << c.what;
        EXPECT_EQ(int(server.accepted[0]->closeCode()), c.code) << c.what;
    }
}

// A client checks the server's answer: only a 101 with the accept value of its own key, and
// no extension it did not offer, opens the connection; a server's masked frame fails it.
TEST(WebSocketConnection, ClientOpensOnlyOnAProperAnswerAndRefusesMaskedServerFrames)
{
    struct Case {
        const char* what;
        std::function<QByteArray(const QByteArray&)> answer;
    };
    // Each answer is wrong in one respect. "wrong accept" is computed from a fixed key instead of
    // the one the client sent.
    const std::vector<Case> refused = {
        { "403", [](const QByteArray&) { return QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); } },
        { "wrong accept",
            [](const QByteArray&) { return WebSocketHandshake::serverAnswer("dGhlIHNhbXBsZSBub25jZQ=="); } },
        { "extension not offered",
            [](const QByteArray& key) {
                // The answer ends in "\r\n\r\n", so inserting 2 bytes before the end puts the new
                // header after the last one and ahead of the blank line.
                QByteArray answer = accepting(key);
                answer.insert(answer.size() - 2, "Sec-WebSocket-Extensions: permessage-deflate\r\n");
                return answer;
            } },
        { "no upgrade header",
            [](const QByteArray& key) {
                // The accept value is right for the key, which leaves the missing Upgrade header
                // as the only reason to refuse.
                return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                    + WebSocketHandshake::acceptFor(key) + "\r\n\r\n";
            } },
    };
    for (const Case& c : refused) {
        CannedServer server(c.answer);
        Client client;
        client.connection->open(server.url());
        ASSERT_TRUE(waitUntil([&] { return client.disconnections == 1; }, 5000)) << c.what;
        EXPECT_FALSE(client.connected) << c.what;
        EXPECT_EQ(client.errors, 1) << c.what;
        EXPECT_FALSE(client.connection->errorString().isEmpty()) << c.what;
    }

    // The handshake is proper, so the client does open, and the frame is written together with it.
    // Its payload unmasks to "hi" (0x69 ^ 0x01 = 'h', 0x6b ^ 0x02 = 'i'), so the mask itself is
    // the only thing wrong with it.
    CannedServer masking([](const QByteArray& key) {
        return accepting(key) + QByteArray("\x81\x82\x01\x02\x03\x04", 6) + QByteArray("\x69\x6b", 2);
    });
    Client client;
    client.connection->open(masking.url());
    ASSERT_TRUE(waitUntil([&] { return client.disconnections == 1; }, 8000));
    EXPECT_TRUE(client.connected);
    EXPECT_TRUE(client.texts.empty());
    EXPECT_EQ(int(client.connection->closeCode()), 1002);
}

// A dial to a port nobody listens on, and a server that never answers the upgrade, both end in
// an error and a disconnection, never in `connected`.
TEST(WebSocketConnection, ClientReportsADialThatNeverOpens)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    // Read before close(), since a server that is not listening reports port 0.
    const quint16 port = closed.serverPort();
    closed.close();
    Client refused;
    refused.connection->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    ASSERT_TRUE(waitUntil([&] { return refused.disconnections == 1; }, 5000));
    EXPECT_EQ(refused.errors, 1);
    EXPECT_FALSE(refused.connected);

    test::VirtualClock clock;
    // An empty answer writes nothing: the TCP connection is accepted and the upgrade request stays
    // unanswered.
    CannedServer silent([](const QByteArray&) { return QByteArray(); });
    Client waiting(clock);
    waiting.connection->open(silent.url());
    // Real time for the dial and the request to go through. The client's time-out runs on the
    // virtual clock, and a timer scheduled only after the jump below would not be due yet.
    QTest::qWait(200);
    clock.advance(WebSocketConnection::kHandshakeTimeout);
    ASSERT_TRUE(waitUntil([&] { return waiting.disconnections == 1; }, 2000));
    EXPECT_EQ(waiting.errors, 1);
    EXPECT_FALSE(waiting.connected);
}

// A peer that never answers our close frame loses its socket after the close time-out.
TEST(WebSocketConnection, CutsAPeerThatNeverAnswersTheClose)
{
    // Declared before the server, which uses it and so must be destroyed first.
    test::VirtualClock clock;
    test::WebSocketTestServer server(kLimit, clock);
    test::RawWebSocketClient peer;
    peer.answerPings = false;
    ASSERT_TRUE(peer.open(server.port()));
    ASSERT_TRUE(server.waitForConnections());
    server.accepted[0]->close(WebSocketCloseCode::GoingAway, QStringLiteral("bye"));
    ASSERT_TRUE(waitUntil([&] { return peer.closeCode == 1001; }, 5000));
    // The close frame has arrived, yet the socket must stay open: real time passes here while the
    // virtual clock stands still, so the time-out cannot have run.
    QTest::qWait(100);
    EXPECT_FALSE(peer.closed);
    clock.advance(WebSocketConnection::kCloseTimeout);
    EXPECT_TRUE(peer.waitForClose());
}
