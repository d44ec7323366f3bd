/*
 * Carries method calls over a messenger. The caller's side encodes a call, sends it and decodes
 * the reply envelope for a callback; call() wraps that callback in an awaiter so that a coroutine
 * can wait for it. The answering side decodes the message, runs the handler and encodes its result
 * as the reply.
 */
#include "runtime/method_channel.h"

#include <coroutine>
#include <memory>

namespace tavlimo::runtime {

namespace {

// Bridges the callback to co_await. It is a local of the coroutine in call(), so it stays alive in
// the suspended frame and the callback can write into it through this.
struct ReplyAwaiter {
    const MethodChannel* channel = nullptr;
    QString method;
    QVariant arguments;
    MethodResult result;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        channel->invokeMethod(method, arguments, [this, handle](MethodResult answer) {
            result = std::move(answer);
            // Must stay the last step: resuming may finish the coroutine and destroy this awaiter.
            handle.resume();
        });
    }
    MethodResult await_resume() { return std::move(result); }
};

} // namespace

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments, ResultCallback callback) const
{
    const QByteArray message = StandardMethodCodec::encodeMethodCall({method, arguments});
    // Without a messenger the callback runs at once, before invokeMethod() returns; otherwise it
    // runs on a later turn of the loop.
    if (!messenger_) {
        if (callback)
            callback(MethodResult::notImplemented());
        return;
    }
    messenger_->send(name_, message, [callback = std::move(callback)](const QByteArray& reply) {
        if (callback)
            callback(StandardMethodCodec::decodeEnvelope(reply));
    });
}

QCoro::Task<MethodResult> MethodChannel::call(QString method, QVariant arguments) const
{
    // A named awaiter: g++ 12 destroys braced temporaries in a co_await expression twice.
    ReplyAwaiter awaiter;
    awaiter.channel = this;
    awaiter.method = std::move(method);
    awaiter.arguments = std::move(arguments);
    co_return co_await awaiter;
}

void MethodChannel::setMethodCallHandler(CallHandler handler) const
{
    if (!messenger_)
        return;
    // An empty handler has to be passed on as empty. Wrapped in the lambda below it would count as
    // a registered handler, and calling it would throw.
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    messenger_->setMessageHandler(
        name_, [handler = std::move(handler)](const QByteArray& message, BinaryMessenger::Reply reply) {
            auto call = StandardMethodCodec::decodeMethodCall(message);
            if (!call) {
                reply(StandardMethodCodec::encodeErrorEnvelope(QStringLiteral("MALFORMED_CALL"),
                                                               QStringLiteral("unreadable method call"), {}));
                return;
            }
            // The handler may answer later; the shared flag keeps a second answer from going out.
            auto answered = std::make_shared<bool>(false);
            // The decoded call lives until the handler returns, so a handler that answers later
            // must copy what it needs from it. The result callback may be kept, as it owns copies
            // of the reply and the flag.
            handler(*call, [reply, answered](MethodResult result) {
                if (*answered)
                    return;
                *answered = true;
                reply(StandardMethodCodec::encodeResult(result));
            });
        });
}

} // namespace tavlimo::runtime
