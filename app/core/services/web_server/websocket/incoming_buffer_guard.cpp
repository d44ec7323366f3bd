/*
 * Sums the unfinished incoming bytes of the watched connections. Each signal of buffered data runs
 * update, which corrects the sum and, over the limit, stops the connection that raised it and
 * hands it to refuse. Disconnecting or destruction runs unwatch, which takes its share off again.
 */
#include "app/core/services/web_server/websocket/incoming_buffer_guard.h"

namespace tavlimo {

IncomingBufferGuard::IncomingBufferGuard(
    qint64 totalLimit, std::function<void(WebSocketConnection*)> refuse, QObject* parent)
    : QObject(parent)
    , limit_(totalLimit)
    , refuse_(std::move(refuse))
{
}

IncomingBufferGuard::~IncomingBufferGuard() = default;

void IncomingBufferGuard::watch(WebSocketConnection* channel)
{
    counted_[channel] = 0;
    connect(channel, &WebSocketConnection::incomingBuffered, this, [this, channel] { update(channel); });
    connect(channel, &WebSocketConnection::disconnected, this, [this, channel] { unwatch(channel); });
    connect(channel, &QObject::destroyed, this, [this, channel] { unwatch(channel); });
    // Counts what the channel had buffered before the signals were connected.
    update(channel);
}

void IncomingBufferGuard::update(WebSocketConnection* channel)
{
    const auto it = counted_.find(channel);
    if (it == counted_.end())
        return;
    const qint64 now = channel->bufferedIncomingBytes();
    // Only the change is added: going from 100 to 250 bytes adds 150, and falling back to 0 takes
    // 250 off.
    total_ += now - it->second;
    it->second = now;
    if (total_ <= limit_)
        return;
    logger_.warning(QStringLiteral("Unfinished incoming messages hold %1 bytes, over the %2 the server allows; "
                                   "closing the connection that brought the last of them")
                        .arg(total_)
                        .arg(limit_));
    // Unwatched first, so signals raised while refuse closes it find nothing left to count.
    unwatch(channel);
    // Nothing more is read from it while it closes: the peer's further bytes wait in the kernel.
    channel->stopReading();
    if (refuse_)
        refuse_(channel);
}

void IncomingBufferGuard::unwatch(WebSocketConnection* channel)
{
    const auto it = counted_.find(channel);
    if (it == counted_.end())
        return;
    total_ -= it->second;
    channel->disconnect(this);
    counted_.erase(it);
}

} // namespace tavlimo
