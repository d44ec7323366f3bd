/*
 * Turns accepted descriptors into HttpConnection objects that share one set of handlers. Sockets
 * that arrive before the handlers are set wait in arrival order.
 */
#include "app/core/services/web_server/http_listener.h"

#include <utility>

namespace tavlimo {

HttpListener::HttpListener(Clock& clock, QObject* parent)
    : QTcpServer(parent)
    , clock_(clock)
{
}

HttpListener::~HttpListener() = default;

void HttpListener::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (!handlers_) {
        socket->setParent(this);
        waiting_.append(socket);
        return;
    }
    // Entries turn null when their connection is destroyed; purging them at each accept keeps the
    // list from growing.
    connections_.removeAll(nullptr);
    // Not a child of the listener: a stop without force lets open answers finish.
    connections_.append(new HttpConnection(socket, handlers_, clock_));
}

void HttpListener::setHandlers(std::shared_ptr<HttpHandlers> handlers)
{
    handlers_ = std::move(handlers);
    // The exchange empties the waiting list first, so each socket is handed over once.
    for (QTcpSocket* socket : std::exchange(waiting_, {}))
        connections_.append(new HttpConnection(socket, handlers_, clock_));
}

void HttpListener::shutdown(bool force)
{
    close();
    // Iterating over a copy, with a null check, tolerates an abort that destroys connections.
    if (force)
        for (const auto& connection : QList<QPointer<HttpConnection>>(connections_))
            if (connection)
                connection->abort();
    connections_.clear();
}

} // namespace tavlimo
