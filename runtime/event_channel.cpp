/*
 * Runs an event stream over one channel name used in both directions. Control calls ("listen",
 * "cancel") go from the receiver to the stream handler as method calls, while events come back as
 * plain messages holding result envelopes, with an empty message for the end. The sending side
 * keeps at most one current sink, which listen creates and a cancel, refusal or new listen closes.
 */
#include "runtime/event_channel.h"

#include "runtime/method_channel.h"

#include <QPointer>

namespace tavlimo::runtime {

namespace {

// Turns events into messages on the channel. Stream code may hold the sink longer than the stream
// lasts, so send() drops events once close() was called or the messenger is gone.
class MessengerSink final : public EventSink {
public:
    MessengerSink(BinaryMessenger* messenger, QString channel) : messenger_(messenger), channel_(std::move(channel)) {}

    void success(const QVariant& event) override { send(StandardMethodCodec::encodeSuccessEnvelope(event)); }
    void error(const QString& code, const QVariant& message, const QVariant& details) override
    {
        send(StandardMethodCodec::encodeErrorEnvelope(code, message, details));
    }
    void endOfStream() override { send(QByteArray()); }
    void close() { closed_ = true; }

private:
    void send(const QByteArray& bytes)
    {
        if (!closed_ && messenger_)
            messenger_->send(channel_, bytes);
    }

    QPointer<BinaryMessenger> messenger_;
    QString channel_;
    bool closed_ = false;
};

} // namespace

void EventChannel::setStreamHandler(StreamHandler handler) const
{
    if (!messenger_)
        return;
    // A shared slot that holds the current sink. std::function may copy the handler below, and the
    // outer pointer makes the copies see the same sink.
    auto sink = std::make_shared<std::shared_ptr<MessengerSink>>();
    const QString name = name_;
    BinaryMessenger* messenger = messenger_;
    MethodChannel(name_, messenger_)
        .setMethodCallHandler([handler, sink, name, messenger](const MethodCall& call, MethodChannel::ResultCallback result) {
            if (call.method == QLatin1String("listen")) {
                // A second listen replaces the first listener, as a restarted stream does.
                if (*sink) {
                    (*sink)->close();
                    if (handler.onCancel)
                        handler.onCancel(QVariant());
                }
                *sink = std::make_shared<MessengerSink>(messenger, name);
                if (handler.onListen) {
                    // The sink is already in the slot here, so onListen may send events before it
                    // returns. A refusal closes it, which silences a copy that the handler kept.
                    if (auto refusal = handler.onListen(call.arguments, *sink)) {
                        (*sink)->close();
                        sink->reset();
                        result(*refusal);
                        return;
                    }
                }
                result(MethodResult::success());
            } else if (call.method == QLatin1String("cancel")) {
                if (!*sink) {
                    result(MethodResult::error(QStringLiteral("error"), QStringLiteral("No active stream to cancel")));
                    return;
                }
                (*sink)->close();
                // The slot is emptied before onCancel runs, so a second cancel gets the "No active
                // stream" error and onCancel is not called again for this stream.
                sink->reset();
                if (handler.onCancel)
                    handler.onCancel(call.arguments);
                result(MethodResult::success());
            } else {
                result(MethodResult::notImplemented());
            }
        });
}

void EventChannel::listen(Listener listener, const QVariant& arguments) const
{
    if (!messenger_)
        return;
    // Registered before the "listen" call goes out, so events sent from within onListen find a
    // handler.
    messenger_->setMessageHandler(name_, [listener](const QByteArray& bytes, BinaryMessenger::Reply reply) {
        reply(QByteArray());
        // Empty bytes are what endOfStream() sends, so they are taken as the end and not decoded.
        if (bytes.isEmpty()) {
            if (listener.onDone)
                listener.onDone();
            return;
        }
        const MethodResult event = StandardMethodCodec::decodeEnvelope(bytes);
        if (event.isSuccess()) {
            if (listener.onEvent)
                listener.onEvent(event.value);
        } else if (listener.onError) {
            listener.onError(event);
        }
    });
    MethodChannel(name_, messenger_).invokeMethod(QStringLiteral("listen"), arguments, [listener](MethodResult result) {
        if (!result.isSuccess() && listener.onError)
            listener.onError(result);
    });
}

void EventChannel::cancel(const QVariant& arguments) const
{
    if (!messenger_)
        return;
    // The handler goes first: events already queued then no longer reach the listener. The outcome
    // of the cancel call is ignored.
    messenger_->setMessageHandler(name_, {});
    MethodChannel(name_, messenger_).invokeMethod(QStringLiteral("cancel"), arguments, {});
}

} // namespace tavlimo::runtime
