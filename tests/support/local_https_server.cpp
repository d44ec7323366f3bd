#include "tests/support/local_https_server.h"

#include <QHostAddress>

namespace tavlimo::test {

namespace {

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

Json RecordedRequest::json() const { return json::parse(body).value_or(Json()); }

LocalHttpsServer::LocalHttpsServer(const TestCertificateAuthority& authority, Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler))
{
    server_.setSslConfiguration(authority.serverConfiguration());
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, &LocalHttpsServer::accept);
    connect(&server_, &QSslServer::errorOccurred, this, [this](QSslSocket*, QAbstractSocket::SocketError) {
        ++failedHandshakes_;
    });
    connect(&server_, &QSslServer::sslErrors, this, [this](QSslSocket*, const QList<QSslError>&) { ++failedHandshakes_; });
    server_.listen(QHostAddress::LocalHost, 0);
}

void LocalHttpsServer::accept()
{
    while (QTcpSocket* next = server_.nextPendingConnection()) {
        auto* socket = qobject_cast<QSslSocket*>(next);
        if (!socket) {
            next->deleteLater();
            continue;
        }
        socket->setParent(this);
        connections_.push_back(std::make_unique<Connection>());
        Connection* connection = connections_.back().get();
        connection->socket = socket;
        connect(socket, &QSslSocket::readyRead, this, [this, connection] { readFrom(*connection); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        readFrom(*connection);
    }
}

void LocalHttpsServer::readFrom(Connection& connection)
{
    if (!connection.socket)
        return;
    connection.buffer += connection.socket->readAll();
    while (!connection.stalled) {
        const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        RecordedRequest request;
        request.method = start.value(0);
        request.path = QString::fromUtf8(start.value(1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length").toLongLong();
        if (connection.buffer.size() < headEnd + 4 + length)
            return;
        request.body = connection.buffer.mid(headEnd + 4, length);
        connection.buffer.remove(0, headEnd + 4 + length);
        requests_.push_back(request);
        const std::optional<Reply> reply = handler_ ? handler_(request) : std::optional<Reply>(Reply{});
        if (!reply) {
            connection.stalled = true;
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply->status) + ' ' + reasonOf(reply->status) + "\r\n";
        bool typed = false;
        for (const auto& [name, value] : reply->headers) {
            head += name + ": " + value + "\r\n";
            typed = typed || name.toLower() == "content-type";
        }
        if (!typed)
            head += "Content-Type: application/json\r\n";
        head += "Content-Length: " + QByteArray::number(reply->body.size()) + "\r\n\r\n";
        connection.socket->write(head + reply->body);
    }
}

} // namespace tavlimo::test
