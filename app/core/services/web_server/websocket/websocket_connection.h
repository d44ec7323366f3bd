#pragma once

#include "app/core/services/web_server/websocket/websocket_close_code.h"
#include "app/core/services/web_server/websocket/websocket_frame_parser.h"
#include "app/core/services/web_server/websocket/websocket_frame_writer.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace tavlimo {

// One WebSocket over a TCP socket, either end: the server's side of an accepted upgrade or a
// client that dials. Messages come and go as bytes, text as UTF-8 (never a QString): a message
// is read into a buffer this connection owns and reuses, and handed on without another copy.
// Answers pings, runs the closing handshake, and fails the connection with the code RFC 6455
// gives for what the peer did wrong.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    enum class State { Connecting, Open, Closing, Closed };

    // The server's side of an upgrade: writes the 101 answer for `key` and takes `socket`, with
    // whatever the client sent after its request still unread in it.
    static WebSocketConnection* accept(QTcpSocket* socket, const QByteArray& key, const QUrl& requestUrl,
        qint64 maxMessageSize, Clock& clock = Clock::system(), QObject* parent = nullptr);

    // A client; `open` dials. The server's messages are refused above `maxMessageSize`.
    explicit WebSocketConnection(qint64 maxMessageSize, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~WebSocketConnection() override;

    // Connects to a ws:// URL; `connected` once the server's answer checks out, else
    // `errorOccurred` and `disconnected`.
    void open(const QUrl& url);

    // One message as one frame. Bytes accepted for sending, or -1 when the connection is not
    // open (nothing is queued before it is, nor after a close).
    qint64 sendTextMessage(const QByteArray& utf8);
    qint64 sendBinaryMessage(const QByteArray& bytes);
    bool ping(const QByteArray& payload = {});

    // Starts the closing handshake; the socket goes when the peer answers, or after
    // kCloseTimeout when it does not.
    void close(WebSocketCloseCode code = WebSocketCloseCode::Normal, const QString& reason = {});
    void abort();

    // Reads no more from the peer: what it sends waits in the kernel while the connection goes.
    void stopReading();
    // A message whose first frame comes after this is refused (1009) above `bytes`.
    void setMaxAllowedIncomingMessageSize(qint64 bytes) { parser_.setMaxMessageSize(bytes); }

    State state() const { return state_; }
    bool isValid() const { return state_ == State::Open; }
    // The peer's close code once it sent one; ours when we closed first; Abnormal when the
    // connection ended without a close frame.
    WebSocketCloseCode closeCode() const { return closeCode_; }
    QString closeReason() const { return closeReason_; }
    QString errorString() const { return errorString_; }
    QHostAddress peerAddress() const { return peerAddress_; }
    quint16 peerPort() const { return peerPort_; }
    QUrl requestUrl() const { return requestUrl_; }
    // Sent but not yet taken by the kernel.
    qint64 bytesToWrite() const;
    // What the peer makes this connection hold right now: read from the kernel but not yet
    // parsed, and the message being put together.
    qint64 bufferedIncomingBytes() const;

    static constexpr Clock::Duration kCloseTimeout { 5000 };
    static constexpr Clock::Duration kHandshakeTimeout { 10000 };
    // The socket takes at most this much from the kernel ahead of the parser, so that a peer
    // sending faster than we read is held back by TCP, not by our memory.
    static constexpr qint64 kSocketReadAhead = 512 * 1024;

signals:
    void connected();
    // The message stays valid until the handler returns; a handler that needs it later keeps a
    // copy of the QByteArray (implicit sharing, no bytes copied), and the connection then reads
    // the next message into a new buffer instead of reusing this one.
    void textMessageReceived(const QByteArray& utf8);
    void binaryMessageReceived(const QByteArray& bytes);
    void pong(quint64 elapsedMs, const QByteArray& payload);
    // After each read from the socket: bufferedIncomingBytes() may have changed.
    void incomingBuffered();
    void errorOccurred(QAbstractSocket::SocketError error);
    // Once, when the socket is gone; the connection may then be deleted.
    void disconnected();

private:
    WebSocketConnection(WebSocketRole role, qint64 maxMessageSize, Clock& clock, QObject* parent);

    void sendWithoutDelay();
    void attach(QTcpSocket* socket);
    void onReadyRead();
    // False while the answer is incomplete or when it refused the connection.
    bool readHandshakeAnswer();
    void readFrames();
    // False when the connection is gone or reads no more.
    bool handle(WebSocketFrameParser::Event event);
    void onCloseFrame();
    void failConnection();
    void shutdownSending();
    void discardIncoming();
    void failHandshake(const QString& why);
    void endTransport();
    void armCloseTimer();
    void onSocketError(QAbstractSocket::SocketError error);
    void finish();
    qint64 sendFrame(WebSocketFrameParser::Opcode opcode, const QByteArray& payload);

    WebSocketRole role_;
    Clock& clock_;
    Logger logger_ { QStringLiteral("WebSocketConnection") };
    QPointer<QTcpSocket> socket_;
    WebSocketFrameParser parser_;
    WebSocketFrameWriter writer_;
    State state_ = State::Connecting;
    bool closeSent_ = false;
    bool closeReceived_ = false;
    bool reading_ = true;
    bool discarding_ = false;
    bool finished_ = false;
    WebSocketCloseCode closeCode_ = WebSocketCloseCode::Abnormal;
    QString closeReason_;
    QString errorString_;
    QHostAddress peerAddress_;
    quint16 peerPort_ = 0;
    QUrl requestUrl_;
    QByteArray handshakeKey_;
    qint64 lastPingAt_ = 0;
    std::unique_ptr<ClockTimer> timer_;
};

} // namespace tavlimo
