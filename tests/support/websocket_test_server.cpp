/*
 * Turns each TCP connection into a WebSocketConnection in two stages. readHead() waits on the raw
 * socket until the upgrade request is complete, then hands the socket over and lists the
 * connection in accepted; from there its messages land in received and, with echo set, go back.
 * All of it runs on the event loop, so a test must keep that running, as waitForConnections()
 * does.
 */
#include "tests/support/websocket_test_server.h"

#include "app/core/services/web_server/http/http_request_head.h"
#include "tests/support/wait_until.h"

#include <QTcpSocket>

namespace tavlimo::test {

WebSocketTestServer::WebSocketTestServer(qint64 maxMessageSize, Clock& clock)
    : maxMessageSize_(maxMessageSize)
    , clock_(clock)
{
    listener_.listen(QHostAddress::LocalHost);
    QObject::connect(&listener_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = listener_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHead(socket); });
        }
    });
}

WebSocketTestServer::~WebSocketTestServer()
{
    for (WebSocketConnection* connection : accepted)
        delete connection;
}

QUrl WebSocketTestServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

bool WebSocketTestServer::waitForConnections(int count, int timeoutMs)
{
    return waitUntil([&] { return int(accepted.size()) >= count; }, timeoutMs);
}

void WebSocketTestServer::readHead(QTcpSocket* socket)
{
    // Peeking leaves an incomplete head in the socket for the next readyRead.
    const QByteArray buffered = socket->peek(HttpRequestHead::kMaxHeadSize);
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // Takes only the head and its blank line: with the end found at 200, 204 bytes are read, and
    // frames sent right behind them stay for the connection.
    const auto parsed = HttpRequestHead::parse(socket->read(end + 4));
    if (!parsed.head || !parsed.head->isWebSocketUpgrade()) {
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // Without this, readHead() would go on being called and look for a head among the frames.
    socket->disconnect(this);
    const QUrl requestUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port()) + QString::fromUtf8(parsed.head->target));
    WebSocketConnection* connection = WebSocketConnection::accept(
        socket, *parsed.head->header("sec-websocket-key"), requestUrl, maxMessageSize_, clock_);
    accepted.push_back(connection);
    auto take = [this, connection](const QByteArray& message, bool binary) {
        received.push_back(message);
        if (!echo)
            return;
        if (binary)
            connection->sendBinaryMessage(message);
        else
            connection->sendTextMessage(message);
    };
    QObject::connect(connection, &WebSocketConnection::textMessageReceived, this,
        [take](const QByteArray& message) { take(message, false); });
    QObject::connect(connection, &WebSocketConnection::binaryMessageReceived, this,
        [take](const QByteArray& message) { take(message, true); });
    // Comes last, so a slot finds the connection already listed and its message handlers
    // connected.
    emit newConnection(connection);
}

} // namespace tavlimo::test
