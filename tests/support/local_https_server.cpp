/*
 * Serves HTTPS on a free loopback port and answers through a handler that tests supply. accept()
 * gives a new socket a Connection record, and readFrom() appends arriving bytes to that record's
 * buffer until takeWireRequest() yields a request. The request is recorded before the handler sees
 * it, and the reply goes back on the same socket. Connection records stay in connections_ until
 * the server dies, while a socket deletes itself after disconnecting.
 */
#include "tests/support/local_https_server.h"

#include "tests/support/http_wire.h"

#include <QHostAddress>

#include <algorithm>

namespace tavlimo::test {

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
        // Held by pointer so that the address captured by the readyRead lambda survives growth of
        // the vector.
        connections_.push_back(std::make_unique<Connection>());
        Connection* connection = connections_.back().get();
        connection->socket = socket;
        connect(socket, &QSslSocket::readyRead, this, [this, connection] { readFrom(*connection); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that came in before readyRead was connected may raise no further signal, so they
        // are read here.
        readFrom(*connection);
    }
}

void LocalHttpsServer::readFrom(Connection& connection)
{
    if (!connection.socket)
        return;
    connection.buffer += connection.socket->readAll();
    // Answers requests sent back to back in order. Once stalled, bytes still pile up in the buffer
    // but are no longer parsed, so later requests on this connection are not recorded either.
    while (!connection.stalled) {
        std::optional<WireRequest> wire = takeWireRequest(connection.buffer);
        if (!wire)
            return;
        RecordedRequest request;
        request.method = wire->method;
        request.path = QString::fromUtf8(wire->target);
        for (auto& [name, value] : wire->headers)
            request.headers.insert(name, value);
        request.body = std::move(wire->body);
        requests_.push_back(request);
        // Without a handler the default Reply applies: status 200 and an empty body.
        const std::optional<Reply> reply = handler_ ? handler_(request) : std::optional<Reply>(Reply{});
        if (!reply) {
            connection.stalled = true;
            return;
        }
        HttpHeaderList headers = reply->headers;
        const bool typed = std::any_of(headers.begin(), headers.end(),
                                       [](const auto& header) { return header.first.toLower() == "content-type"; });
        if (!typed)
            headers.push_back({"Content-Type", "application/json"});
        headers.push_back({"Content-Length", QByteArray::number(reply->body.size())});
        const QByteArray head = httpResponseHead(reply->status, headers);
        connection.socket->write(head + reply->body);
    }
}

} // namespace tavlimo::test
