#include "app/core/services/web_server/websocket/websocket_connection.h"

#include "app/core/services/web_server/websocket/websocket_handshake.h"

#include <sys/socket.h>

namespace tavlimo {

using Event = WebSocketFrameParser::Event;
using Opcode = WebSocketFrameParser::Opcode;

WebSocketConnection::WebSocketConnection(WebSocketRole role, qint64 maxMessageSize, Clock& clock, QObject* parent)
    : QObject(parent)
    , role_(role)
    , clock_(clock)
    , parser_(role, maxMessageSize)
    , writer_(role)
{
}

WebSocketConnection::WebSocketConnection(qint64 maxMessageSize, Clock& clock, QObject* parent)
    : WebSocketConnection(WebSocketRole::Client, maxMessageSize, clock, parent)
{
}

WebSocketConnection::~WebSocketConnection()
{
    timer_.reset();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

WebSocketConnection* WebSocketConnection::accept(QTcpSocket* socket, const QByteArray& key, const QUrl& requestUrl,
    qint64 maxMessageSize, Clock& clock, QObject* parent)
{
    auto* connection = new WebSocketConnection(WebSocketRole::Server, maxMessageSize, clock, parent);
    connection->requestUrl_ = requestUrl;
    connection->attach(socket);
    socket->write(WebSocketHandshake::serverAnswer(key));
    connection->state_ = State::Open;
    // A client may send its first frames right behind its request.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(connection, &WebSocketConnection::onReadyRead, Qt::QueuedConnection);
    return connection;
}

void WebSocketConnection::attach(QTcpSocket* socket)
{
    socket_ = socket;
    socket->setParent(this);
    socket->setReadBufferSize(kSocketReadAhead);
    if (socket->state() == QAbstractSocket::ConnectedState)
        sendWithoutDelay();
    peerAddress_ = socket->peerAddress();
    peerPort_ = socket->peerPort();
    connect(socket, &QTcpSocket::readyRead, this, &WebSocketConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &WebSocketConnection::finish);
    connect(socket, &QTcpSocket::errorOccurred, this, &WebSocketConnection::onSocketError);
}

// Messages here are mostly small and answered one by one (a file's announcement, its
// acknowledgement, each chunk's receipt): Nagle's algorithm would hold each one back until the
// peer's delayed acknowledgement of the last, tens of milliseconds for every exchange.
void WebSocketConnection::sendWithoutDelay()
{
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void WebSocketConnection::open(const QUrl& url)
{
    if (socket_)
        return;
    requestUrl_ = url;
    auto* socket = new QTcpSocket(this);
    attach(socket);
    connect(socket, &QTcpSocket::connected, this, [this] {
        sendWithoutDelay();
        peerAddress_ = socket_->peerAddress();
        peerPort_ = socket_->peerPort();
        handshakeKey_ = WebSocketHandshake::newKey();
        socket_->write(WebSocketHandshake::clientRequest(requestUrl_, handshakeKey_));
    });
    timer_ = clock_.schedule(kHandshakeTimeout, [this] { failHandshake(QStringLiteral("handshake timed out")); });
    socket->connectToHost(url.host(), quint16(url.port(80)));
}

qint64 WebSocketConnection::bytesToWrite() const
{
    return socket_ ? socket_->bytesToWrite() : 0;
}

qint64 WebSocketConnection::bufferedIncomingBytes() const
{
    return (socket_ ? socket_->bytesAvailable() : 0) + parser_.bufferedBytes();
}

qint64 WebSocketConnection::sendFrame(Opcode opcode, const QByteArray& payload)
{
    if (state_ != State::Open || closeSent_ || !socket_)
        return -1;
    return writer_.write(*socket_, opcode, payload);
}

qint64 WebSocketConnection::sendTextMessage(const QByteArray& utf8)
{
    return sendFrame(Opcode::Text, utf8);
}

qint64 WebSocketConnection::sendBinaryMessage(const QByteArray& bytes)
{
    return sendFrame(Opcode::Binary, bytes);
}

bool WebSocketConnection::ping(const QByteArray& payload)
{
    if (payload.size() > WebSocketFrameParser::kMaxControlPayload)
        return false;
    lastPingAt_ = clock_.nowMs();
    return sendFrame(Opcode::Ping, payload) >= 0;
}

void WebSocketConnection::close(WebSocketCloseCode code, const QString& reason)
{
    if (state_ == State::Connecting) {
        closeCode_ = code;
        closeReason_ = reason;
        abort();
        return;
    }
    if (state_ != State::Open || closeSent_ || !socket_)
        return;
    closeSent_ = true;
    state_ = State::Closing;
    closeCode_ = code;
    closeReason_ = reason;
    writer_.writeClose(*socket_, quint16(code), reason);
    // Out to the kernel now: an owner that lets the connection go at once still gets it sent.
    socket_->flush();
    armCloseTimer();
}

void WebSocketConnection::abort()
{
    if (socket_)
        socket_->abort();
    finish();
}

void WebSocketConnection::stopReading()
{
    reading_ = false;
    if (socket_)
        socket_->setReadBufferSize(1);
}

void WebSocketConnection::armCloseTimer()
{
    QPointer<WebSocketConnection> self(this);
    timer_ = clock_.schedule(kCloseTimeout, [self] {
        if (self)
            self->abort();
    });
}

void WebSocketConnection::onReadyRead()
{
    if (!socket_ || finished_)
        return;
    if (discarding_) {
        discardIncoming();
        return;
    }
    if (state_ == State::Connecting && !readHandshakeAnswer())
        return;
    readFrames();
}

bool WebSocketConnection::readHandshakeAnswer()
{
    const QByteArray buffered = socket_->peek(WebSocketHandshake::kMaxAnswerHead);
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffered.size() >= WebSocketHandshake::kMaxAnswerHead)
            failHandshake(QStringLiteral("handshake answer too long"));
        return false;
    }
    const QByteArray head = socket_->read(end + 4);
    if (const auto refusal = WebSocketHandshake::refusalOf(head, handshakeKey_)) {
        failHandshake(*refusal);
        return false;
    }
    timer_.reset();
    state_ = State::Open;
    QPointer<WebSocketConnection> self(this);
    emit connected();
    return self && state_ == State::Open;
}

void WebSocketConnection::failHandshake(const QString& why)
{
    if (state_ != State::Connecting)
        return;
    errorString_ = why;
    QPointer<WebSocketConnection> self(this);
    emit errorOccurred(QAbstractSocket::ConnectionRefusedError);
    if (self)
        abort();
}

void WebSocketConnection::readFrames()
{
    QPointer<WebSocketConnection> self(this);
    while (reading_ && socket_ && !parser_.hasFailed()) {
        const qint64 available = socket_->bytesAvailable();
        if (available <= 0)
            break;
        const WebSocketFrameParser::Window window = parser_.buffer();
        const qint64 got = socket_->read(window.data, qMin<qint64>(window.size, available));
        if (got <= 0)
            break;
        const Event event = parser_.commit(qsizetype(got));
        if (event != Event::None && !handle(event))
            break;
        if (!self)
            return;
    }
    if (self)
        emit incomingBuffered();
}

bool WebSocketConnection::handle(Event event)
{
    QPointer<WebSocketConnection> self(this);
    switch (event) {
    case Event::None:
        return true;
    case Event::Text:
        // After our close frame the peer's messages have nowhere to go.
        if (!closeSent_)
            emit textMessageReceived(parser_.message());
        break;
    case Event::Binary:
        if (!closeSent_)
            emit binaryMessageReceived(parser_.message());
        break;
    case Event::Ping:
        if (!closeSent_ && socket_)
            writer_.write(*socket_, Opcode::Pong, parser_.controlPayload());
        break;
    case Event::Pong:
        emit pong(quint64(qMax<qint64>(0, clock_.nowMs() - lastPingAt_)), parser_.controlPayload());
        break;
    case Event::Close:
        onCloseFrame();
        return false;
    case Event::Failure:
        failConnection();
        return false;
    }
    return bool(self) && !finished_;
}

void WebSocketConnection::onCloseFrame()
{
    closeReceived_ = true;
    reading_ = false;
    if (!closeSent_) {
        closeCode_ = WebSocketCloseCode(parser_.closeCode());
        closeReason_ = parser_.closeReason();
        closeSent_ = true;
        state_ = State::Closing;
        // An empty close answers an empty one; otherwise the peer's code and reason go back to it.
        if (closeCode_ == WebSocketCloseCode::NoStatus)
            writer_.write(*socket_, Opcode::Close, {});
        else
            writer_.writeClose(*socket_, quint16(closeCode_), closeReason_);
    }
    endTransport();
}

void WebSocketConnection::failConnection()
{
    logger_.warning(QStringLiteral("WebSocket peer %1 broke the protocol (%2): closing with %3")
                        .arg(peerAddress_.toString(), parser_.closeReason())
                        .arg(parser_.closeCode()));
    reading_ = false;
    discarding_ = true;
    state_ = State::Closing;
    if (!socket_)
        return;
    if (!closeSent_) {
        closeSent_ = true;
        closeCode_ = WebSocketCloseCode(parser_.closeCode());
        closeReason_ = parser_.closeReason();
        writer_.writeClose(*socket_, parser_.closeCode(), parser_.closeReason());
        socket_->flush();
    }
    // Nothing more the peer says counts, but it is read and dropped until the peer has our
    // close frame and goes: closing on unread data would reset the connection, and the reset
    // can overtake the close frame. The close time-out bounds how long a peer can keep sending.
    if (socket_->bytesToWrite() == 0)
        shutdownSending();
    else
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
            if (socket_ && socket_->bytesToWrite() == 0)
                shutdownSending();
        });
    discardIncoming();
    armCloseTimer();
}

void WebSocketConnection::shutdownSending()
{
    if (socket_ && socket_->socketDescriptor() != -1)
        ::shutdown(int(socket_->socketDescriptor()), SHUT_WR);
}

void WebSocketConnection::discardIncoming()
{
    if (socket_)
        socket_->skip(socket_->bytesAvailable());
}

// Both close frames are through. The server ends the TCP connection; a client waits for the
// server to do so, and ends it itself only when the server takes too long.
void WebSocketConnection::endTransport()
{
    if (role_ == WebSocketRole::Server && socket_)
        socket_->disconnectFromHost();
    if (socket_ && socket_->state() != QAbstractSocket::UnconnectedState)
        armCloseTimer();
}

void WebSocketConnection::onSocketError(QAbstractSocket::SocketError error)
{
    // The end of a connection whose close frames were exchanged is no error.
    if (error == QAbstractSocket::RemoteHostClosedError && closeReceived_)
        return;
    if (socket_)
        errorString_ = socket_->errorString();
    QPointer<WebSocketConnection> self(this);
    emit errorOccurred(error);
    // A dial that never got through has no disconnection of its own to report.
    if (self && state_ == State::Connecting)
        abort();
}

void WebSocketConnection::finish()
{
    if (finished_)
        return;
    finished_ = true;
    timer_.reset();
    if (!closeReceived_ && !closeSent_)
        closeCode_ = WebSocketCloseCode::Abnormal;
    state_ = State::Closed;
    emit disconnected();
}

} // namespace tavlimo
