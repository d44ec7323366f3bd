#pragma once

#include "app/core/services/web_server/http_connection.h"
#include "app/core/utils/clock.h"

#include <QList>
#include <QPointer>
#include <QTcpServer>

#include <memory>

namespace tavlimo {

// The LAN server's listening socket. The port is bound exclusively: no other process can
// listen on it beside us. Each accepted socket becomes an HttpConnection.
class HttpListener : public QTcpServer {
    Q_OBJECT
public:
    explicit HttpListener(Clock& clock, QObject* parent = nullptr);
    ~HttpListener() override;

    // Connections accepted before the handlers are set wait for them.
    void setHandlers(std::shared_ptr<HttpHandlers> handlers);
    bool hasHandlers() const { return handlers_ != nullptr; }

    // Stops listening; with `force` also cuts every open connection, else lets them finish.
    void shutdown(bool force);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::shared_ptr<HttpHandlers> handlers_;
    Clock& clock_;
    QList<QPointer<HttpConnection>> connections_;
    QList<QTcpSocket*> waiting_;
};

} // namespace tavlimo
