/*
 * Opens real WebSocket connections on loopback and records what arrives. TestWebSocketClient
 * stores parsed JSON messages in received, and its waiting and lookup methods evaluate that list.
 * LoopbackWebSocketServer::connect() pairs a client with the connection its server accepted, so a
 * test can drive both ends.
 */
#include "tests/support/loopback_websockets.h"

#include <QHostAddress>
#include <QTest>
#include <QUrlQuery>

namespace tavlimo::test {

QUrl deviceSocketUrl(int port, const std::optional<Json>& deviceInfo)
{
    QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port));
    if (deviceInfo) {
        QUrlQuery query;
        // Encoding the JSON first keeps characters such as & from being read as query separators:
        // & becomes %26.
        query.addQueryItem(
            QStringLiteral("deviceInfo"), QString::fromUtf8(QUrl::toPercentEncoding(json::dump(*deviceInfo))));
        url.setQuery(query);
    }
    return url;
}

TestWebSocketClient::TestWebSocketClient()
{
    QObject::connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        // Text that is not JSON is dropped, so received can hold fewer entries than the frames
        // that came.
        if (auto parsed = json::parse(text))
            received.push_back(*parsed);
    });
    QObject::connect(&socket, &QWebSocket::disconnected, this, [this] {
        closed = true;
        closeCode = socket.closeCode();
        closeReason = socket.closeReason();
    });
}

bool TestWebSocketClient::open(const QUrl& url)
{
    socket.open(url);
    return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
}

void TestWebSocketClient::send(const Json& message) { sendRaw(json::dump(message)); }

void TestWebSocketClient::sendRaw(const QString& text)
{
    // Counted before sending, whether or not the socket is connected.
    ++framesSent_;
    socket.sendTextMessage(text);
}

void TestWebSocketClient::sendBinary(const QByteArray& bytes)
{
    ++framesSent_;
    socket.sendBinaryMessage(bytes);
}

bool TestWebSocketClient::waitForType(const QString& type, int count)
{
    // Frames already received count as well, so waiting for a further one of the same type needs a
    // higher count.
    return QTest::qWaitFor([&] { return static_cast<int>(ofType(type).size()) >= count; }, 5000);
}

bool TestWebSocketClient::waitForClose()
{
    return QTest::qWaitFor([this] { return closed; }, 5000);
}

std::vector<Json> TestWebSocketClient::ofType(const QString& type) const
{
    std::vector<Json> out;
    for (const auto& message : received)
        if (json::stringField(message, "type") == type)
            out.push_back(message);
    return out;
}

std::optional<Json> TestWebSocketClient::last(const QString& type) const
{
    auto all = ofType(type);
    if (all.empty())
        return std::nullopt;
    return all.back();
}

QStringList TestWebSocketClient::types() const
{
    QStringList out;
    // The placeholder keeps one entry per message, in step with received.
    for (const auto& message : received)
        out << json::stringField(message, "type").value_or(QStringLiteral("?"));
    return out;
}

LoopbackWebSocketServer::LoopbackWebSocketServer() = default;

LoopbackWebSocketServer::~LoopbackWebSocketServer() = default;

QUrl LoopbackWebSocketServer::url(const QString& pathAndQuery) const
{
    return server_.url(pathAndQuery);
}

WebSocketConnection* LoopbackWebSocketServer::connect(TestWebSocketClient& client, const QString& pathAndQuery)
{
    // Taken before opening, so that the wait is for one connection more than now. back() is then
    // the newest one, which is this client's as long as clients connect one after another.
    const int before = int(server_.accepted.size());
    client.socket.open(url(pathAndQuery));
    if (!server_.waitForConnections(before + 1))
        return nullptr;
    (void)QTest::qWaitFor([&] { return client.socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    return server_.accepted.back();
}

} // namespace tavlimo::test
