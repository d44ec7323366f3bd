/*
 * Socket signals drive a running total: each arrival recomputes what one channel holds and moves
 * the total by the difference. Going over the limit drops the channel from the count and then
 * hands it to the refusal callback.
 */
#include "app/core/services/web_server/incoming_buffer_guard.h"

namespace tavlimo {

IncomingBufferGuard::IncomingBufferGuard(qint64 totalLimit, std::function<void(QWebSocket*)> refuse, QObject* parent)
    : QObject(parent)
    , limit_(totalLimit)
    , refuse_(std::move(refuse))
{
}

IncomingBufferGuard::~IncomingBufferGuard() = default;

void IncomingBufferGuard::watch(QWebSocket* channel, QTcpSocket* transport)
{
    watched_[channel] = Watched { transport, 0, 0 };
    // Connected after the WebSocket's own reader, so each count sees what it left unread.
    if (transport)
        connect(transport, &QTcpSocket::readyRead, this, [this, channel] { update(channel); });
    // A QString holds two bytes per UTF-16 unit, so a 1000-unit fragment counts as 2000 bytes.
    connect(channel, &QWebSocket::textFrameReceived, this,
        [this, channel](const QString& frame, bool last) { addFragment(channel, frame.size() * 2, last); });
    connect(channel, &QWebSocket::binaryFrameReceived, this,
        [this, channel](const QByteArray& frame, bool last) { addFragment(channel, frame.size(), last); });
    connect(channel, &QWebSocket::disconnected, this, [this, channel] { unwatch(channel); });
    // When this signal comes the QWebSocket part is already destroyed, so the pointer may serve
    // only as a map key.
    connect(channel, &QObject::destroyed, this, [this, channel] { unwatch(channel); });
}

void IncomingBufferGuard::addFragment(QWebSocket* channel, qint64 bytes, bool last)
{
    const auto it = watched_.find(channel);
    if (it == watched_.end())
        return;
    // The last frame completes the message, so nothing of it counts as unfinished any more.
    it->second.fragments = last ? 0 : it->second.fragments + bytes;
    update(channel);
}

void IncomingBufferGuard::update(QWebSocket* channel)
{
    const auto it = watched_.find(channel);
    if (it == watched_.end())
        return;
    Watched& w = it->second;
    const qint64 now = (w.transport ? w.transport->bytesAvailable() : 0) + w.fragments;
    // Only the change is added: a channel counted at 3000 bytes that now holds 5000 raises the
    // total by 2000.
    total_ += now - w.counted;
    w.counted = now;
    if (total_ <= limit_)
        return;
    logger_.warning(QStringLiteral("Unfinished incoming messages hold %1 bytes, over the %2 the server allows; "
                                   "closing the connection that brought the last of them")
                        .arg(total_)
                        .arg(limit_));
    // Copied out because unwatch erases the entry that `w` refers to.
    const QPointer<QTcpSocket> transport = w.transport;
    unwatch(channel);
    // Nothing more is read from it while it closes: the peer's further bytes wait in the kernel.
    if (transport)
        transport->setReadBufferSize(1);
    if (refuse_)
        refuse_(channel);
}

void IncomingBufferGuard::unwatch(QWebSocket* channel)
{
    const auto it = watched_.find(channel);
    if (it == watched_.end())
        return;
    total_ -= it->second.counted;
    // Only the transport's signals are cut; later signals from the channel find no entry and
    // return.
    if (it->second.transport)
        it->second.transport->disconnect(this);
    watched_.erase(it);
}

} // namespace tavlimo
