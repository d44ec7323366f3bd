#pragma once
#include "app/core/models/message_model.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavlimo {

// One device's broadcast stream: every message added or updated under that device key.
class DeviceMessageStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void message(const tavlimo::MessageModel& message);
};

// The chat of every device, in memory for the life of the process, keyed by the device at the
// other end of the conversation. Memory is bounded per device: a text longer than kMaxTextLength
// is not stored, and a device's history keeps its newest messages within kMaxMessagesPerDevice
// and kMaxContentPerDevice (a transfer still in progress is never dropped).
class MessageStoreService : public QObject {
    Q_OBJECT
public:
    // `ownDeviceId` answers this device's id as the server reports it; `onTextMessageSuccess`
    // feeds the review bookkeeping. Both may be empty.
    MessageStoreService(std::function<QString()> ownDeviceId, std::function<void()> onTextMessageSuccess,
                        QObject* parent = nullptr);

    static MessageStoreService& instance();
    // Lets the start-up wiring connect the process-wide store to the review bookkeeping.
    void setTextMessageSuccessHook(std::function<void()> hook) { onTextMessageSuccess_ = std::move(hook); }

    // UTF-16 code units of one text message.
    static constexpr qsizetype kMaxTextLength = 256 * 1024;
    static constexpr int kMaxMessagesPerDevice = 2000;
    // UTF-16 code units of all contents of one device's history.
    static constexpr qsizetype kMaxContentPerDevice = 8 * 1024 * 1024;

    // False when the message was not stored (a text over kMaxTextLength).
    bool addMessage(const MessageModel& message);
    void updateMessage(const MessageModel& message);
    std::optional<MessageModel> getMessageByTransferId(const QString& transferId) const;
    // All messages of all devices, oldest first.
    QList<MessageModel> getMessages() const;
    QList<MessageModel> getMessagesForDevice(const QString& deviceKey) const;
    // True when the device's list holds a message with this id from this sender.
    bool containsMessageFrom(const QString& deviceKey, const QString& senderId, const QString& id) const;
    DeviceMessageStream* getDeviceMessageStream(const QString& deviceKey);
    // Forgets every message of the device (its chat history); the number removed. The
    // device's stream stays, so an open chat keeps following it.
    int removeMessagesForDevice(const QString& deviceKey);
    // The device key a message is filed under: the peer's id in both directions.
    QString deviceKeyOf(const MessageModel& message) const;

signals:
    // The global stream: every added message and every stored update.
    void stream(const tavlimo::MessageModel& message);
    // The oldest messages of a device left its history to keep it within bounds.
    void messagesDropped(const QString& deviceKey, const QStringList& ids);

private:
    void emitMessage(const QString& deviceKey, const MessageModel& message);
    void trimHistory(const QString& deviceKey);

    std::function<QString()> ownDeviceId_;
    std::function<void()> onTextMessageSuccess_;
    // Device keys in the order they first got a message, beside the lists themselves.
    QList<QString> deviceOrder_;
    QHash<QString, QList<MessageModel>> messages_;
    // Per device, the UTF-16 code units of its messages' contents.
    QHash<QString, qsizetype> contentSizes_;
    std::map<QString, std::unique_ptr<DeviceMessageStream>> deviceStreams_;
};

} // namespace tavlimo
