#pragma once

// A WebSocket server on 127.0.0.1 on the application's own layer, for tests of that layer and
// of what runs over it: each upgrade head is read with the LAN server's request parser and
// answered by WebSocketConnection::accept, as the LAN server's entry does.

#include "app/core/services/web_server/websocket/websocket_connection.h"

#include <QTcpServer>
#include <QUrl>

#include <vector>

namespace tavlimo::test {

class WebSocketTestServer : public QObject {
    Q_OBJECT
public:
    explicit WebSocketTestServer(qint64 maxMessageSize = 16 * 1024 * 1024, Clock& clock = Clock::system());
    ~WebSocketTestServer() override;

    quint16 port() const { return listener_.serverPort(); }
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    // Waits (on the event loop) until `count` connections were accepted; the newest is last.
    bool waitForConnections(int count = 1, int timeoutMs = 5000);

    // Sends every message back as it came.
    bool echo = false;
    // Owned by this server; a connection stays listed after it ends.
    std::vector<WebSocketConnection*> accepted;
    // Every message of every connection, in arrival order.
    std::vector<QByteArray> received;

signals:
    void newConnection(WebSocketConnection* connection);

private:
    void readHead(QTcpSocket* socket);

    qint64 maxMessageSize_;
    Clock& clock_;
    QTcpServer listener_;
};

} // namespace tavlimo::test
