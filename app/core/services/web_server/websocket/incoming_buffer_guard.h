#pragma once

#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/utils/logger.h"

#include <QObject>

#include <functional>
#include <map>

namespace tavlimo {

// Bounds the bytes of unfinished incoming WebSocket messages over all connections together:
// what each connection has read ahead from its socket and the message it is putting together.
// The sum, per connection, is kept up to date as data arrives; a connection whose data takes the
// total over the limit reads no more and is closed with 1013 ("try again later").
class IncomingBufferGuard : public QObject {
    Q_OBJECT
public:
    // `refuse` closes a connection that went over the limit.
    IncomingBufferGuard(
        qint64 totalLimit, std::function<void(WebSocketConnection*)> refuse, QObject* parent = nullptr);
    ~IncomingBufferGuard() override;

    // Follows `channel` until it disconnects.
    void watch(WebSocketConnection* channel);
    qint64 buffered() const { return total_; }

private:
    void update(WebSocketConnection* channel);
    void unwatch(WebSocketConnection* channel);

    qint64 limit_;
    std::function<void(WebSocketConnection*)> refuse_;
    qint64 total_ = 0;
    std::map<WebSocketConnection*, qint64> counted_;
    Logger logger_ { QStringLiteral("WebServerService") };
};

} // namespace tavlimo
