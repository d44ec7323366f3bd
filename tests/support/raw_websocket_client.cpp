/*
 * Speaks the client side of the WebSocket protocol by hand over one TCP socket. Incoming bytes
 * gather in buffer_ through onReadyRead(), which first takes the HTTP answer and then leaves the
 * rest to parseFrames(). Parsed messages, pings and the close code land in public fields, and the
 * waiting methods poll those until they hold or time runs out. An object serves one connection,
 * since nothing here resets upgraded_, buffer_ or closed.
 */
#include "tests/support/raw_websocket_client.h"

#include "tests/support/wait_until.h"


namespace tavlimo::test {

namespace {

QByteArray frameHeader(quint8 opcode, quint64 length)
{
    QByteArray header;
    // The top bit marks the final fragment, so each frame is a whole message: opcode 0x1 becomes
    // 0x81.
    header.append(char(0x80 | opcode));
    // The top bit of the second byte announces a mask, which clients must send. Lengths up to 125
    // fit beside it; 126 and 127 announce two or eight length bytes, highest first. 300 goes out
    // as 0xFE 0x01 0x2C.
    if (length < 126) {
        header.append(char(0x80 | length));
    } else if (length <= 0xFFFF) {
        header.append(char(0x80 | 126));
        header.append(char(length >> 8)).append(char(length & 0xFF));
    } else {
        header.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((length >> shift) & 0xFF));
    }
    // A zero mask: the payload goes out as it is, which any server must accept.
    header.append(QByteArray(4, '\0'));
    return header;
}

} // namespace

RawWebSocketClient::RawWebSocketClient(const QHostAddress& local)
{
    // Binding has to come before connecting, as it picks the source address; the port is left to
    // the system.
    socket.bind(local);
    connect(&socket, &QTcpSocket::readyRead, this, &RawWebSocketClient::onReadyRead);
    connect(&socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
}

bool RawWebSocketClient::connectIdle(int port)
{
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || closed; }, 5000)
        && socket.state() == QAbstractSocket::ConnectedState;
}

bool RawWebSocketClient::open(int port, const QByteArray& pathAndQuery)
{
    if (!connectIdle(port))
        return false;
    socket.write("GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    // A refusal ends the wait as soon as its status is parsed, so 403 returns false without using
    // up the five seconds.
    waitUntil([this] { return upgradeStatus != 0 || closed; }, 5000);
    return upgradeStatus == 101;
}

void RawWebSocketClient::writeFrame(quint8 opcode, const QByteArray& payload)
{
    socket.write(frameHeader(opcode, quint64(payload.size())) + payload);
}

void RawWebSocketClient::sendText(const QByteArray& utf8) { writeFrame(0x1, utf8); }

void RawWebSocketClient::sendFrameStart(quint8 opcode, quint64 length, qint64 sent)
{
    // With length 1000 and sent 10 the server is left waiting for 990 more bytes.
    socket.write(frameHeader(opcode, length) + QByteArray(sent, 'a'));
}

void RawWebSocketClient::sendPong(const QByteArray& payload) { writeFrame(0xA, payload); }

void RawWebSocketClient::setReading(bool reading)
{
    reading_ = reading;
    // The smallest buffer Qt keeps: the kernel's window closes behind it.
    socket.setReadBufferSize(reading ? 0 : 1);
    // Bytes that are already buffered raise no new readyRead, so they are fetched here. reading_
    // has to be set before this, or onReadyRead() would return at once.
    if (reading)
        onReadyRead();
}

void RawWebSocketClient::onReadyRead()
{
    // The bytes stay in the socket instead of moving to buffer_, which is what lets its read
    // buffer fill up.
    if (!reading_)
        return;
    buffer_ += socket.readAll();
    if (!upgraded_) {
        // The answer may arrive in pieces; nothing is consumed until the blank line that ends its
        // headers is there.
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // The status is the second word of "HTTP/1.1 101 Switching Protocols". Whatever follows
        // the headers is kept, because the first frames can arrive in the same read.
        upgradeStatus = buffer_.first(end).split(' ').value(1).toInt();
        upgraded_ = upgradeStatus == 101;
        buffer_.remove(0, end + 4);
        if (!upgraded_)
            return;
    }
    parseFrames();
}

void RawWebSocketClient::parseFrames()
{
    // One read can hold several frames or only part of one. Each early return leaves buffer_
    // untouched, so the frame is parsed again from its start when more bytes come.
    while (buffer_.size() >= 2) {
        const quint8 opcode = quint8(buffer_[0]) & 0x0F;
        quint64 length = quint8(buffer_[1]) & 0x7F;
        qsizetype offset = 2;
        if (length == 126) {
            if (buffer_.size() < 4)
                return;
            length = (quint64(quint8(buffer_[2])) << 8) | quint8(buffer_[3]);
            offset = 4;
        } else if (length == 127) {
            if (buffer_.size() < 10)
                return;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | quint8(buffer_[2 + i]);
            offset = 10;
        }
        // The checks above ensure that offset is not beyond the buffer, so the subtraction cannot
        // go negative before the cast.
        if (quint64(buffer_.size() - offset) < length)
            return;
        const QByteArray payload = buffer_.mid(offset, qsizetype(length));
        buffer_.remove(0, offset + qsizetype(length));
        if (opcode == 0x1) {
            if (auto parsed = json::parse(QString::fromUtf8(payload)))
                received.push_back(*parsed);
        } else if (opcode == 0x8) {
            // The code is two bytes, highest first: 0x03 0xE8 is 1000. 1005 is the protocol's
            // number for a close frame without a code. closed is set separately, once the TCP
            // connection ends.
            closeCode = payload.size() >= 2 ? (quint8(payload[0]) << 8) | quint8(payload[1]) : 1005;
        } else if (opcode == 0x9) {
            // Pings are counted even when they go unanswered. A pong has to carry the payload of
            // its ping.
            ++pings;
            if (answerPings)
                writeFrame(0xA, payload);
        }
    }
}

bool RawWebSocketClient::waitForType(const QString& type, int count, int timeoutMs)
{
    // Counts everything received since the start, so messages that came before this call satisfy
    // it too.
    return waitUntil([&] { return int(ofType(type).size()) >= count; }, timeoutMs);
}

bool RawWebSocketClient::waitForClose(int timeoutMs)
{
    return waitUntil([this] { return closed; }, timeoutMs);
}

std::vector<Json> RawWebSocketClient::ofType(const QString& type) const
{
    std::vector<Json> out;
    for (const Json& message : received)
        if (json::stringField(message, "type") == type)
            out.push_back(message);
    return out;
}

std::optional<Json> RawWebSocketClient::last(const QString& type) const
{
    const auto all = ofType(type);
    return all.empty() ? std::nullopt : std::optional<Json>(all.back());
}

} // namespace tavlimo::test
