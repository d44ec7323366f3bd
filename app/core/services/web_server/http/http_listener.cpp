/*
 * Turns accepted TCP sockets into HttpConnection objects. A new descriptor is wrapped in a
 * QTcpSocket and put to the socket budget; if admitted, it gets its connection at once or, while
 * no handlers are set, waits in a list that setHandlers() later empties. Connections are held by
 * weak pointers because they own themselves, and a forced shutdown() uses that list to cut them.
 */
#include "app/core/services/web_server/http/http_listener.h"

#include "app/core/services/web_server/websocket/websocket_connection_manager.h"

#include <unistd.h>

#include <utility>

namespace tavlimo {

HttpListener::HttpListener(Clock& clock, OpenSocketBudget* budget, QObject* parent)
    : QTcpServer(parent)
    , clock_(clock)
    , budget_(budget)
    , refusalLog_(clock, 1, 1)
{
    // A failed accept pauses a QTcpServer for good; running out of descriptors must not.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) { retryAccepting(); });
}

HttpListener::~HttpListener() = default;

void HttpListener::retryAccepting()
{
    // Failures that arrive while a retry is pending share that retry and its one log line.
    if (acceptRetry_ && acceptRetry_->isActive())
        return;
    logger_.warning(QStringLiteral("Accepting a connection failed (%1); accepting again in %2 ms")
                        .arg(errorString())
                        .arg(kAcceptRetry.count()));
    acceptRetry_ = clock_.schedule(kAcceptRetry, [this] {
        if (!stopped_)
            resumeAccepting();
    });
}

void HttpListener::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        // The socket did not take the descriptor over; it would stay open otherwise.
        ::close(int(descriptor));
        delete socket;
        return;
    }
    // Connections that have deleted themselves leave null entries, and dropping them here keeps
    // the list from growing for as long as the server runs.
    connections_.removeAll(nullptr);
    const QString address = WebSocketConnectionManager::remoteAddressOf(socket->peerAddress(), clock_);
    if (budget_ && !budget_->admit(socket, address)) {
        // Counts refusals since the last logged line: if refusals 1 and 3 get a log token and 2
        // does not, the lines report 1 and then 2.
        ++refusedSinceLog_;
        if (refusalLog_.take()) {
            logger_.warning(QStringLiteral("Too many open connections (%1 from %2, %3 in all): refused %4 with 503")
                                .arg(budget_->open(address))
                                .arg(address)
                                .arg(budget_->open())
                                .arg(refusedSinceLog_));
            refusedSinceLog_ = 0;
        }
        connections_.append(HttpConnection::turnAway(socket, clock_, 503));
        return;
    }
    if (!handlers_) {
        // As a child, a socket still waiting goes with the listener if handlers never come.
        socket->setParent(this);
        waiting_.append(socket);
        return;
    }
    // Not a child of the listener: a stop without force lets open answers finish.
    connections_.append(new HttpConnection(socket, handlers_, clock_));
}

void HttpListener::setHandlers(std::shared_ptr<HttpHandlers> handlers)
{
    handlers_ = std::move(handlers);
    // The list is emptied before the loop runs, so no socket can be given two connections.
    for (QTcpSocket* socket : std::exchange(waiting_, {}))
        connections_.append(new HttpConnection(socket, handlers_, clock_));
}

void HttpListener::shutdown(bool force)
{
    stopped_ = true;
    acceptRetry_.reset();
    close();
    if (force)
        for (const auto& connection : QList<QPointer<HttpConnection>>(connections_))
            if (connection)
                connection->abort();
    connections_.clear();
}

} // namespace tavlimo
