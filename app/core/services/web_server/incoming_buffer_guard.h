#pragma once

#include "app/core/utils/logger.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <functional>
#include <map>

namespace tavlimo {

// Bounds the bytes of unfinished incoming WebSocket messages over all connections together. A
// frame still arriving waits in its TCP socket's buffer; a message sent in fragments waits in
// the WebSocket's. The sum of both, per connection, is kept up to date as data arrives; a
// connection whose data takes the total over the limit is closed with 1013 ("try again later").
class IncomingBufferGuard : public QObject {
    Q_OBJECT
public:
    // `refuse` closes a connection that went over the limit.
    IncomingBufferGuard(qint64 totalLimit, std::function<void(QWebSocket*)> refuse, QObject* parent = nullptr);
    ~IncomingBufferGuard() override;

    // Follows `channel` until it disconnects; `transport` is the TCP socket under it.
    void watch(QWebSocket* channel, QTcpSocket* transport);
    qint64 buffered() const { return total_; }

    static constexpr int kTryAgainLater = 1013;

private:
    struct Watched {
        QPointer<QTcpSocket> transport;
        qint64 fragments = 0; // fragments of the message in progress, as held
        qint64 counted = 0;
    };

    void update(QWebSocket* channel);
    void addFragment(QWebSocket* channel, qint64 bytes, bool last);
    void unwatch(QWebSocket* channel);

    qint64 limit_;
    std::function<void(QWebSocket*)> refuse_;
    qint64 total_ = 0;
    std::map<QWebSocket*, Watched> watched_;
    Logger logger_ { QStringLiteral("WebServerService") };
};

} // namespace tavlimo
