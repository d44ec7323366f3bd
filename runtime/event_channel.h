#pragma once

#include "runtime/binary_messenger.h"
#include "runtime/standard_method_codec.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace tavlimo::runtime {

// Where the sending side puts events; stays usable after the listener is gone (events then
// go nowhere).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void success(const QVariant& event) = 0;
    virtual void error(const QString& code, const QVariant& message = {}, const QVariant& details = {}) = 0;
    virtual void endOfStream() = 0;
};

// A named stream of events from one side to the other. The receiving side starts it with
// listen() (a "listen" call) and stops it with cancel(); the sending side installs a stream
// handler that is told about both and gets a sink for the events.
class EventChannel {
public:
    struct StreamHandler {
        // Returns an error to refuse the listener.
        std::function<std::optional<MethodResult>(const QVariant& arguments, std::shared_ptr<EventSink> sink)> onListen;
        std::function<void(const QVariant& arguments)> onCancel;
    };
    struct Listener {
        std::function<void(const QVariant& event)> onEvent;
        std::function<void(const MethodResult& error)> onError;
        std::function<void()> onDone;
    };

    EventChannel(QString name, BinaryMessenger* messenger) : name_(std::move(name)), messenger_(messenger) {}

    const QString& name() const { return name_; }

    void setStreamHandler(StreamHandler handler) const;
    void listen(Listener listener, const QVariant& arguments = {}) const;
    void cancel(const QVariant& arguments = {}) const;

private:
    QString name_;
    BinaryMessenger* messenger_;
};

} // namespace tavlimo::runtime
