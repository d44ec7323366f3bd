/*
 * Joins two messengers by raw peer pointers and passes bytes between them with queued calls.
 * send() copies the message and posts a closure, which later calls deliver() on the peer; the
 * handler is looked up at that moment, so one set after send() but before the loop turns still
 * gets the message. Answers come back through the wrapped reply.
 */
#include "runtime/binary_messenger.h"

#include <QPointer>

namespace tavlimo::runtime {

namespace {

// The pointer-and-size constructor duplicates the bytes; the copy constructor would share the
// sender's buffer.
QByteArray ownCopy(const QByteArray& bytes)
{
    return QByteArray(bytes.constData(), bytes.size());
}

} // namespace

std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> BinaryMessenger::createPair()
{
    std::unique_ptr<BinaryMessenger> host(new BinaryMessenger);
    std::unique_ptr<BinaryMessenger> app(new BinaryMessenger);
    host->peer_ = app.get();
    app->peer_ = host.get();
    return {std::move(host), std::move(app)};
}

BinaryMessenger::~BinaryMessenger()
{
    // Either end may go first: clearing the back pointer keeps the survivor from using a dangling
    // peer_.
    if (peer_)
        peer_->peer_ = nullptr;
}

void BinaryMessenger::setMessageHandler(const QString& channel, Handler handler)
{
    if (handler)
        handlers_[channel] = std::move(handler);
    else
        handlers_.erase(channel);
}

bool BinaryMessenger::hasMessageHandler(const QString& channel) const
{
    return handlers_.count(channel) != 0;
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message, Reply reply)
{
    QPointer<BinaryMessenger> receiver(peer_);
    QPointer<BinaryMessenger> sender(this);
    const QByteArray copy = ownCopy(message);
    Reply replyOnLoop;
    if (reply) {
        // Replies travel back the same way: queued, and dropped when the sender is gone.
        replyOnLoop = [sender, reply = std::move(reply)](const QByteArray& answer) {
            const QByteArray answerCopy = ownCopy(answer);
            if (!sender)
                return;
            QMetaObject::invokeMethod(
                sender.data(), [reply, answerCopy] { reply(answerCopy); }, Qt::QueuedConnection);
        };
    }
    // With the sender as context object, Qt drops the call if the sender dies first. A dead
    // receiver is noticed inside the closure, which answers with empty bytes.
    QMetaObject::invokeMethod(
        this,
        [receiver, channel, copy, replyOnLoop] {
            if (!receiver) {
                if (replyOnLoop)
                    replyOnLoop(QByteArray());
                return;
            }
            receiver->deliver(channel, copy, replyOnLoop);
        },
        Qt::QueuedConnection);
}

void BinaryMessenger::deliver(const QString& channel, const QByteArray& message, Reply reply)
{
    const auto it = handlers_.find(channel);
    if (it == handlers_.end()) {
        if (reply)
            reply(QByteArray());
        return;
    }
    // A copy, so that a handler that replaces itself while running stays alive until it returns.
    const Handler handler = it->second;
    handler(message, reply ? reply : Reply([](const QByteArray&) {}));
}

} // namespace tavlimo::runtime
