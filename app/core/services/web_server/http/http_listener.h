#pragma once

#include "app/core/services/web_server/http/http_connection.h"
#include "app/core/services/web_server/http/open_socket_budget.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/token_bucket.h"

#include <QList>
#include <QPointer>
#include <QTcpServer>

#include <memory>

namespace tavlimo {

// The LAN server's listening socket. The port is bound exclusively: no other process can
// listen on it beside us. Each accepted socket becomes an HttpConnection; one over the socket
// budget is answered 503 and closed.
class HttpListener : public QTcpServer {
    Q_OBJECT
public:
    explicit HttpListener(Clock& clock, OpenSocketBudget* budget = nullptr, QObject* parent = nullptr);
    ~HttpListener() override;

    // Connections accepted before the handlers are set wait for them.
    void setHandlers(std::shared_ptr<HttpHandlers> handlers);
    bool hasHandlers() const { return handlers_ != nullptr; }

    // Stops listening; with `force` also cuts every open connection, else lets them finish.
    void shutdown(bool force);

    // After a failed accept (descriptors used up), accepting starts again this much later.
    static constexpr Clock::Duration kAcceptRetry { 1000 };

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void retryAccepting();

    std::shared_ptr<HttpHandlers> handlers_;
    Clock& clock_;
    OpenSocketBudget* budget_;
    QList<QPointer<HttpConnection>> connections_;
    QList<QTcpSocket*> waiting_;
    std::unique_ptr<ClockTimer> acceptRetry_;
    // One line a second about refused sockets, however many a flood brings.
    TokenBucket refusalLog_;
    int refusedSinceLog_ = 0;
    bool stopped_ = false;
    Logger logger_ { QStringLiteral("HttpServerManager") };
};

} // namespace tavlimo
