/*
 * Keeps the chat history in memory, one list per peer device, and announces each stored change on
 * a general stream and on the device's own stream if one was requested. messages_, contentSizes_
 * and deviceOrder_ describe the same set of devices and must change together. addMessage appends
 * and then trims old entries; updateMessage replaces an entry by id and refuses once its file has
 * reached a final status. Lookups hand out copies, so a caller's change takes effect only through
 * updateMessage.
 */
#include "app/core/services/message_store_service.h"

#include "app/core/services/app_review_service.h"
#include "app/core/services/web_server_service.h"
#include "app/core/utils/async.h"

#include <QDebug>
#include <algorithm>

namespace tavlimo {

MessageStoreService::MessageStoreService(std::function<QString()> ownDeviceId, std::function<void()> onTextMessageSuccess,
                                         QObject* parent)
    : QObject(parent), ownDeviceId_(std::move(ownDeviceId)), onTextMessageSuccess_(std::move(onTextMessageSuccess))
{
}

MessageStoreService& MessageStoreService::instance()
{
    // The server's id is read at each use: the store is created before the server has loaded it.
    static MessageStoreService* store = new MessageStoreService(
        [] { return WebServerService::instance().getDeviceId(); },
        [] {
            startDetached(AppReviewService::instance().recordTextMessageSuccess(), Logger(QStringLiteral("MessageStoreService")),
                          QStringLiteral("review bookkeeping failed: "));
        });
    return *store;
}

// Files both directions of a conversation under the peer: with own id "A", a message from "B" to
// "A" and one from "A" to "B" both get the key "B".
QString MessageStoreService::deviceKeyOf(const MessageModel& message) const
{
    const QString own = ownDeviceId_ ? ownDeviceId_() : QString();
    return message.receiverId() == own ? message.senderId() : message.receiverId();
}

void MessageStoreService::emitMessage(const QString& deviceKey, const MessageModel& message)
{
    emit stream(message);
    // Looked up with find so that announcing a message does not create a stream nobody asked for.
    auto it = deviceStreams_.find(deviceKey);
    if (it != deviceStreams_.end())
        emit it->second->message(message);
}

bool MessageStoreService::addMessage(const MessageModel& message)
{
    const QString key = deviceKeyOf(message);
    // Refused before any state changes. The limit applies to text messages alone, though the
    // content of other types still counts towards the device's total.
    if (message.type() == MessageType::text && message.content().size() > kMaxTextLength) {
        qDebug().noquote() << QStringLiteral("Message not stored: a text of %1 characters, more than %2")
                                  .arg(message.content().size())
                                  .arg(kMaxTextLength);
        return false;
    }
    // Must be tested before the append below, because operator[] creates the missing list and the
    // device would then never enter deviceOrder_.
    if (!messages_.contains(key))
        deviceOrder_.append(key);
    messages_[key].append(message);
    contentSizes_[key] += message.content().size();
    // Trimming comes before the announcement, so listeners hear which entries were dropped before
    // they hear of the new message.
    trimHistory(key);
    emitMessage(key, message);
    // The text itself stays out of the debug output; its length is enough to follow the flow.
    qDebug().noquote() << QStringLiteral("Message added: type=%1, device=%2, length=%3")
                              .arg(memberName(message.type()), key)
                              .arg(message.content().size());
    if (message.type() == MessageType::text && onTextMessageSuccess_)
        onTextMessageSuccess_();
    return true;
}

// Drops from the oldest end until both bounds hold or no candidate is left. With a limit of 2 and
// the list [unfinished file, text a, text b], the file is skipped, a is removed at index 1 and the
// loop stops with b kept. Unfinished files may hold a history above its bounds.
void MessageStoreService::trimHistory(const QString& deviceKey)
{
    QList<MessageModel>& list = messages_[deviceKey];
    qsizetype& contentSize = contentSizes_[deviceKey];
    QStringList dropped;
    // The newest message always stays, so a history can never be emptied by its own bound.
    for (qsizetype i = 0; i + 1 < list.size()
         && (list.size() > kMaxMessagesPerDevice || contentSize > kMaxContentPerDevice);) {
        const MessageModel& oldest = list[i];
        // A running transfer still reports through updateMessage, which would find no entry if
        // this one were dropped.
        if (oldest.file() && !isFinal(oldest.file()->status())) {
            ++i;
            continue;
        }
        // Size and id are read before removeAt, which invalidates the reference. The index stays
        // put because the next entry moves into its place.
        contentSize -= oldest.content().size();
        dropped.append(oldest.id());
        list.removeAt(i);
    }
    if (!dropped.isEmpty())
        emit messagesDropped(deviceKey, dropped);
}

void MessageStoreService::updateMessage(const MessageModel& message)
{
    const QString key = deviceKeyOf(message);
    auto listIt = messages_.find(key);
    if (listIt == messages_.end()) {
        qDebug().noquote() << QStringLiteral("Message update skipped: no messages for device %1").arg(key);
        return;
    }
    QList<MessageModel>& list = listIt.value();
    auto it = std::find_if(list.begin(), list.end(), [&](const MessageModel& m) { return m.id() == message.id(); });
    if (it == list.end()) {
        qDebug().noquote() << QStringLiteral("Message update skipped: no message %1 for device %2").arg(message.id(), key);
        return;
    }
    // The stored status decides, not the incoming one, so a late progress report cannot revive a
    // cancelled or failed transfer.
    if (it->file() && isFinal(it->file()->status())) {
        qDebug().noquote() << QStringLiteral("Message update ignored, file already final: %1").arg(message.id());
        return;
    }
    // Needs the old content, so it must run before the entry is overwritten. A shorter content
    // gives a negative difference and lowers the total.
    contentSizes_[key] += message.content().size() - it->content().size();
    *it = message;
    emitMessage(key, message);

    // The check for a final status above lets a stored file pass here once, so its completion is
    // counted once.
    if (message.file() && message.file()->status() == FileMessageStatus::completed) {
        if (onTextMessageSuccess_)
            onTextMessageSuccess_();
        // A sender may report completed without setting the progress, as WebTransferManager does.
        // An update arriving with 0.0 is announced first as given and then again with 1.0.
        if (message.file()->transferProgress() != 1.0)
            *it = message.copyWith(
                {.file = message.file()->copyWith({.transferProgress = 1.0, .status = FileMessageStatus::completed})});
        const MessageModel stored = *it;
        emitMessage(key, stored);
    }
    qDebug().noquote() << QStringLiteral("Message updated: %1, file status=%2, progress=%3")
                              .arg(message.id(), it->file() ? logText(it->file()->status()) : QStringLiteral("none"))
                              .arg(it->file() ? it->file()->transferProgress() : 0.0);
}

std::optional<MessageModel> MessageStoreService::getMessageByTransferId(const QString& transferId) const
{
    // Searches every device because a transfer id does not tell its peer; the first match in
    // device order wins.
    for (const QString& key : deviceOrder_) {
        for (const MessageModel& m : messages_.value(key)) {
            if (m.file() && m.file()->transferId() == transferId)
                return m;
        }
    }
    return std::nullopt;
}

QList<MessageModel> MessageStoreService::getMessages() const
{
    QList<MessageModel> all;
    for (const QString& key : deviceOrder_)
        all.append(messages_.value(key));
    // A stable sort keeps messages with equal timestamps in device order and, within a device, in
    // the order they were added.
    std::stable_sort(all.begin(), all.end(),
                     [](const MessageModel& a, const MessageModel& b) { return a.timestamp() < b.timestamp(); });
    return all;
}

QList<MessageModel> MessageStoreService::getMessagesForDevice(const QString& deviceKey) const
{
    return messages_.value(deviceKey);
}

bool MessageStoreService::containsMessageFrom(const QString& deviceKey, const QString& senderId, const QString& id) const
{
    const auto it = messages_.constFind(deviceKey);
    if (it == messages_.constEnd())
        return false;
    // Both ids must match, since the list also holds messages sent to this device's peer. An entry
    // already trimmed from the history is no longer found.
    return std::any_of(it->begin(), it->end(),
                       [&](const MessageModel& m) { return m.id() == id && m.senderId() == senderId; });
}

int MessageStoreService::removeMessagesForDevice(const QString& deviceKey)
{
    // Unfinished files go too, and their later updates are skipped. The device's stream stays, so
    // pointers handed out earlier remain valid and carry messages added afterwards.
    const int removed = int(messages_.take(deviceKey).size());
    contentSizes_.remove(deviceKey);
    deviceOrder_.removeAll(deviceKey);
    return removed;
}

// Creates the stream on first request and returns the same object afterwards. The store owns it,
// so callers must not delete it.
DeviceMessageStream* MessageStoreService::getDeviceMessageStream(const QString& deviceKey)
{
    auto& slot = deviceStreams_[deviceKey];
    if (!slot)
        slot = std::make_unique<DeviceMessageStream>();
    return slot.get();
}

} // namespace tavlimo
