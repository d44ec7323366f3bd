#pragma once

// Real WebSocket pairs on 127.0.0.1 for tests: a server on the application's own layer that
// hands out the server side of each connection, and Qt clients that record every frame they
// receive.

#include "app/core/utils/json.h"
#include "tests/support/websocket_test_server.h"

#include <QObject>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavlimo::test {

// The device socket address of a server on 127.0.0.1, with the `deviceInfo` a connecting
// device announces in its query.
QUrl deviceSocketUrl(int port, const std::optional<Json>& deviceInfo = std::nullopt);

class TestWebSocketClient : public QObject {
    Q_OBJECT
public:
    TestWebSocketClient();

    bool open(const QUrl& url);
    void send(const Json& message);
    void sendRaw(const QString& text);
    void sendBinary(const QByteArray& bytes);
    // Frames sent by every client since the last reset, for waiting until a server has taken
    // them all in.
    static int framesSent() { return framesSent_; }
    static void resetFramesSent() { framesSent_ = 0; }

    // Waits (on socket I/O, up to a few seconds) until `count` frames of `type` have arrived.
    bool waitForType(const QString& type, int count = 1);
    bool waitForClose();
    std::vector<Json> ofType(const QString& type) const;
    std::optional<Json> last(const QString& type) const;
    QStringList types() const;

    QWebSocket socket;
    std::vector<Json> received;
    bool closed = false;
    int closeCode = -1;
    QString closeReason;

private:
    static inline int framesSent_ = 0;
};

class LoopbackWebSocketServer : public QObject {
    Q_OBJECT
public:
    LoopbackWebSocketServer();
    ~LoopbackWebSocketServer() override;

    quint16 port() const { return server_.port(); }
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    // Connects `client` and returns the server side of that connection (owned by this object).
    WebSocketConnection* connect(TestWebSocketClient& client, const QString& pathAndQuery = QStringLiteral("/"));

private:
    WebSocketTestServer server_;
};

} // namespace tavlimo::test
