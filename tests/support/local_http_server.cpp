/*
 * Serves HTTP on a loopback port, recording each request and answering as the test's handler
 * decides. accept gives each socket a buffer, readFrom cuts requests from it, and answer writes
 * the reply or hands it to startStream. An entry in buffers_ means the socket is being read;
 * stalling, streaming, raw and closing replies remove it. A stalled socket waits for
 * answerStalled, and a streaming one is fed by pumpStream as its data drains.
 */
#include "tests/support/local_http_server.h"

#include "tests/support/http_wire.h"

#include "tests/support/virtual_clock.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

namespace tavlimo::test {

// Lower-cases the name because takeWireRequest stores header names that way. A missing header and
// an empty one both give an empty result.
QByteArray HttpRequest::header(const QByteArray& name) const
{
    const auto it = headers.find(name.toLower());
    return it == headers.end() ? QByteArray() : it->second;
}

// The scheme must be written exactly "Bearer ", 7 characters with the space. Header values arrive
// trimmed, so "Bearer" without a token gives nullopt.
std::optional<QString> HttpRequest::bearer() const
{
    const QByteArray value = header("authorization");
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    return QString::fromUtf8(value.mid(7));
}

// A body that does not parse gives a null value, so a handler can look at it without handling an
// error.
Json HttpRequest::json() const { return json::parse(body).value_or(Json()); }

HttpReply HttpReply::json(int status, const Json& body) { return bytes(status, json::dumpUtf8(body)); }

HttpReply HttpReply::error(int status, const QString& code)
{
    Json body = Json::object();
    body["error"] = Json::object();
    body["error"]["code"] = json::toStd(code);
    return json(status, body);
}

HttpReply HttpReply::bytes(int status, QByteArray body, QByteArray contentType)
{
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

HttpReply HttpReply::stall()
{
    HttpReply reply;
    reply.kind = Kind::Stall;
    return reply;
}

HttpReply HttpReply::rawBytes(QByteArray bytes)
{
    HttpReply reply;
    reply.kind = Kind::Raw;
    reply.raw = std::move(bytes);
    return reply;
}

HttpReply HttpReply::close()
{
    HttpReply reply;
    reply.kind = Kind::Close;
    return reply;
}

HttpReply HttpReply::streamed(int status, qint64 length, QByteArray pattern)
{
    HttpReply reply;
    reply.kind = Kind::Stream;
    reply.status = status;
    reply.body = std::move(pattern);
    reply.streamLength = length;
    return reply;
}

// Leaves streamLength unset, which makes startStream use chunked encoding and pumpStream go on
// until the connection ends.
HttpReply HttpReply::endless(int status, QByteArray pattern)
{
    HttpReply reply;
    reply.kind = Kind::Stream;
    reply.status = status;
    reply.body = std::move(pattern);
    return reply;
}

LocalHttpServer::LocalHttpServer(Handler handler, QObject* parent)
    : QObject(parent)
    , handler_(std::move(handler))
{
    connect(&server_, &QTcpServer::newConnection, this, &LocalHttpServer::accept);
    server_.listen(QHostAddress::LocalHost, 0);
}

LocalHttpServer::~LocalHttpServer() = default;

QString LocalHttpServer::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

// Compares the path without its query, so a request for /a?x=1 counts for /a.
int LocalHttpServer::count(const QByteArray& method, const QString& path) const
{
    int n = 0;
    for (const HttpRequest& request : requests_)
        if (request.method == method && request.path == path)
            ++n;
    return n;
}

// Returns after three rounds in a row without a new request, or after 100 rounds even if requests
// still come. A request seen in round 2 starts the count again, so round 5 is the earliest end.
void LocalHttpServer::waitUntilQuiet()
{
    std::size_t seen = requests_.size();
    for (int quiet = 0, rounds = 0; quiet < 3 && rounds < 100; ++rounds) {
        drainEvents();
        QTest::qWait(15);
        const std::size_t now = requests_.size();
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
}

void LocalHttpServer::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        // Creates the empty buffer; without this entry readFrom would ignore the socket.
        buffers_[socket];
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pumpStream(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.erase(socket);
            streams_.erase(socket);
            socket->deleteLater();
        });
    }
}

// Loops because one read can bring several requests. Each is recorded before the handler runs, so
// the handler already finds it in the server's counts.
void LocalHttpServer::readFrom(QTcpSocket* socket)
{
    auto found = buffers_.find(socket);
    if (found == buffers_.end())
        return; // held by a stall: nothing more is read
    QByteArray& buffer = found->second;
    buffer += socket->readAll();
    while (std::optional<WireRequest> wire = takeWireRequest(buffer)) {
        HttpRequest request;
        request.method = wire->method;
        request.target = QString::fromUtf8(wire->target);
        request.path = request.target.section(QLatin1Char('?'), 0, 0);
        for (auto& [name, value] : wire->headers)
            request.headers[name] = value;
        request.body = std::move(wire->body);
        requests_.push_back(request);
        const HttpReply reply = handler_(requests_.back());
        // The socket is kept in arrival order for answerStalled. Dropping its buffer stops further
        // reading until then.
        if (reply.kind == HttpReply::Kind::Stall) {
            stalled_.emplace_back(socket);
            buffers_.erase(socket);
            return;
        }
        answer(socket, reply);
        // Other kinds have erased the buffer that `buffer` refers to, so the loop must not touch
        // it again.
        if (reply.kind != HttpReply::Kind::Normal)
            return;
    }
}

// Answers the request that has waited longest. If its client has gone, the entry is used up and
// nothing is sent.
void LocalHttpServer::answerStalled(const HttpReply& reply)
{
    if (stalled_.empty())
        return;
    QPointer<QTcpSocket> socket = stalled_.front();
    stalled_.erase(stalled_.begin());
    if (!socket)
        return;
    // Puts the buffer back so that the connection is read again after a normal reply.
    buffers_[socket];
    answer(socket, reply);
}

void LocalHttpServer::answer(QTcpSocket* socket, const HttpReply& reply)
{
    if (reply.kind == HttpReply::Kind::Close) {
        buffers_.erase(socket);
        socket->disconnectFromHost();
        return;
    }
    if (reply.kind == HttpReply::Kind::Stream) {
        startStream(socket, reply);
        return;
    }
    if (reply.kind == HttpReply::Kind::Raw) {
        buffers_.erase(socket);
        socket->write(reply.raw);
        // Qt sends the bytes still waiting to be written before it closes the connection.
        socket->disconnectFromHost();
        return;
    }
    HttpHeaderList headers;
    if (!reply.body.isEmpty())
        headers.push_back({"Content-Type", reply.contentType});
    for (const auto& header : reply.headers)
        headers.push_back(header);
    // Sent for an empty body too, since on a kept connection the client needs the length to know
    // where the reply ends.
    headers.push_back({"Content-Length", QByteArray::number(reply.body.size())});
    headers.push_back({"Connection", "keep-alive"});
    const QByteArray head = httpResponseHead(reply.status, headers);
    socket->write(head + reply.body);
}

void LocalHttpServer::startStream(QTcpSocket* socket, const HttpReply& reply)
{
    buffers_.erase(socket);
    HttpHeaderList headers {{"Content-Type", reply.contentType}};
    if (reply.streamLength)
        headers.push_back({"Content-Length", QByteArray::number(*reply.streamLength)});
    else
        headers.push_back({"Transfer-Encoding", "chunked"});
    socket->write(httpResponseHead(reply.status, headers));
    // Repeats the pattern into a block of about 64 KiB to save small writes: 1,000 bytes are
    // repeated 65 times, and a pattern above 65,536 bytes is used once. Whole repeats let one
    // block follow another without a break in the pattern.
    streams_[socket] = Stream {reply.body.repeated(qMax<qsizetype>(1, 65536 / qMax<qsizetype>(1, reply.body.size()))),
                               reply.streamLength};
    pumpStream(socket);
}

// Tops the socket's send buffer up to a few chunks: what the client does not take stays unsent.
void LocalHttpServer::pumpStream(QTcpSocket* socket)
{
    const auto found = streams_.find(socket);
    if (found == streams_.end())
        return;
    Stream& stream = found->second;
    constexpr qint64 kQueued = 256 * 1024;
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kQueued) {
        // No length means chunked: each block is preceded by its size in hexadecimal, 10000 for
        // 65,536 bytes. The closing zero-size chunk is not sent, so the body has no end.
        if (!stream.remaining) {
            socket->write(QByteArray::number(stream.pattern.size(), 16) + "\r\n" + stream.pattern + "\r\n");
            continue;
        }
        if (*stream.remaining == 0) {
            // The connection is kept alive: what the client sent meanwhile is read now.
            streams_.erase(found);
            buffers_[socket];
            readFrom(socket);
            return;
        }
        // The last block is cut to fit. A length of 150,000 with blocks of 65,536 goes out as
        // 65,536, 65,536 and 18,928 bytes.
        const qint64 part = qMin<qint64>(*stream.remaining, stream.pattern.size());
        socket->write(stream.pattern.constData(), part);
        *stream.remaining -= part;
    }
}

} // namespace tavlimo::test
