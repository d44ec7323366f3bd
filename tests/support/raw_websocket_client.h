#pragma once

// A WebSocket client written on a bare TCP socket, for tests that play peers the Qt client
// cannot: it connects from any loopback address, sends frames whole or only their first bytes,
// stops reading, and answers pings or sends pongs nobody asked for.

#include "app/core/utils/json.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>

#include <optional>
#include <vector>

namespace tavlimo::test {

class RawWebSocketClient : public QObject {
    Q_OBJECT
public:
    explicit RawWebSocketClient(const QHostAddress& local = QHostAddress::LocalHost);

    // Sends the upgrade and waits for the answer; true on "101 Switching Protocols". The status
    // of a refusal is in `upgradeStatus`.
    bool open(int port, const QByteArray& pathAndQuery = "/ws");
    // Connects without sending anything (an idle TCP connection).
    bool connectIdle(int port);

    void sendText(const QByteArray& utf8);
    void sendJson(const Json& message) { sendText(json::dump(message).toUtf8()); }
    // The header of a frame of `length` payload bytes and only `sent` of them.
    void sendFrameStart(quint8 opcode, quint64 length, qint64 sent);
    void sendPong(const QByteArray& payload);
    // Off: nothing more is read, so what the server sends piles up at its end.
    void setReading(bool reading);

    bool waitForType(const QString& type, int count = 1, int timeoutMs = 5000);
    bool waitForClose(int timeoutMs = 5000);
    std::vector<Json> ofType(const QString& type) const;
    std::optional<Json> last(const QString& type) const;

    QTcpSocket socket;
    bool answerPings = true;
    int upgradeStatus = 0;
    std::vector<Json> received;
    int pings = 0;
    bool closed = false;
    int closeCode = -1;

private:
    void writeFrame(quint8 opcode, const QByteArray& payload);
    void onReadyRead();
    void parseFrames();

    QByteArray buffer_;
    bool upgraded_ = false;
    bool reading_ = true;
};

} // namespace tavlimo::test
