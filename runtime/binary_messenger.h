#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace tavlimo::runtime {

// One end of the message pipe between host and library. A message sent on one end reaches the
// handler that the other end registered for the channel, on a later turn of the event loop,
// as a copy of its own; a channel without a handler gets an empty reply.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    using Reply = std::function<void(const QByteArray&)>;
    using Handler = std::function<void(const QByteArray& message, Reply reply)>;

    // Two connected ends: the first for the host, the second for the library.
    static std::pair<std::unique_ptr<BinaryMessenger>, std::unique_ptr<BinaryMessenger>> createPair();

    ~BinaryMessenger() override;

    // An empty handler removes the channel's handler.
    void setMessageHandler(const QString& channel, Handler handler);
    bool hasMessageHandler(const QString& channel) const;
    void send(const QString& channel, const QByteArray& message, Reply reply = {});

private:
    BinaryMessenger() = default;
    void deliver(const QString& channel, const QByteArray& message, Reply reply);

    BinaryMessenger* peer_ = nullptr;
    std::map<QString, Handler> handlers_;
};

} // namespace tavlimo::runtime
