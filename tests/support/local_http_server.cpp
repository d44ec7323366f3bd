#include "tests/support/local_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace tavlimo::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

QByteArray HttpRequest::header(const QByteArray& name) const
{
    const auto it = headers.find(name.toLower());
    return it == headers.end() ? QByteArray() : it->second;
}

std::optional<QString> HttpRequest::bearer() const
{
    const QByteArray value = header("authorization");
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    return QString::fromUtf8(value.mid(7));
}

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

LocalHttpServer::LocalHttpServer(Handler handler, QObject* parent)
    : QObject(parent)
    , handler_(std::move(handler))
{
    connect(&server_, &QTcpServer::newConnection, this, &LocalHttpServer::accept);
    server_.listen(QHostAddress::LocalHost, 0);
}

LocalHttpServer::~LocalHttpServer() = default;

QString LocalHttpServer::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

int LocalHttpServer::count(const QByteArray& method, const QString& path) const
{
    int n = 0;
    for (const HttpRequest& request : requests_)
        if (request.method == method && request.path == path)
            ++n;
    return n;
}

void LocalHttpServer::accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        buffers_[socket];
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.erase(socket);
            socket->deleteLater();
        });
    }
}

void LocalHttpServer::readFrom(QTcpSocket* socket)
{
    auto found = buffers_.find(socket);
    if (found == buffers_.end())
        return; // held by a stall: nothing more is read
    QByteArray& buffer = found->second;
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        HttpRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = QString::fromUtf8(requestLine.value(1));
        request.path = request.target.section(QLatin1Char('?'), 0, 0);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers[name] = value;
            if (name == "content-length")
                contentLength = value.toLongLong();
        }
        if (buffer.size() < headEnd + 4 + contentLength)
            return;
        request.body = buffer.mid(headEnd + 4, contentLength);
        buffer.remove(0, headEnd + 4 + contentLength);
        requests_.push_back(request);
        const HttpReply reply = handler_(requests_.back());
        if (reply.kind == HttpReply::Kind::Stall) {
            stalled_.emplace_back(socket);
            buffers_.erase(socket);
            return;
        }
        answer(socket, reply);
        if (reply.kind != HttpReply::Kind::Normal)
            return;
    }
}

void LocalHttpServer::answerStalled(const HttpReply& reply)
{
    if (stalled_.empty())
        return;
    QPointer<QTcpSocket> socket = stalled_.front();
    stalled_.erase(stalled_.begin());
    if (!socket)
        return;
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
    if (reply.kind == HttpReply::Kind::Raw) {
        buffers_.erase(socket);
        socket->write(reply.raw);
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.body.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: keep-alive\r\n\r\n";
    socket->write(head + reply.body);
}

} // namespace tavlimo::test
