#include "app/core/services/unread_message_service.h"

#include <algorithm>

namespace tavlimo {

UnreadMessageService& UnreadMessageService::instance()
{
    static UnreadMessageService* service = new UnreadMessageService();
    return *service;
}

void UnreadMessageService::initialize()
{
    logger_.info(QStringLiteral("UnreadMessageService initialized"));
}

std::vector<UnreadMessageService::DeviceSet>::iterator UnreadMessageService::find(const QString& deviceId)
{
    return std::find_if(sets_.begin(), sets_.end(), [&](const DeviceSet& s) { return s.deviceId == deviceId; });
}

void UnreadMessageService::publish()
{
    emit unreadCountStream(getAllUnreadCounts());
}

void UnreadMessageService::addUnreadMessage(const QString& deviceId, const QString& messageId)
{
    auto it = find(deviceId);
    if (it == sets_.end()) {
        sets_.push_back({deviceId, {}});
        it = std::prev(sets_.end());
    }
    if (it->ids.contains(messageId))
        return;
    it->ids.append(messageId);
    logger_.fine(QStringLiteral("Unread message added: device=%1, id=%2").arg(deviceId, messageId));
    publish();
}

void UnreadMessageService::markMessageAsRead(const QString& deviceId, const QString& messageId)
{
    auto it = find(deviceId);
    if (it == sets_.end() || !it->ids.removeOne(messageId))
        return;
    logger_.fine(QStringLiteral("Message marked as read: device=%1, id=%2").arg(deviceId, messageId));
    if (it->ids.isEmpty())
        sets_.erase(it);
    publish();
}

void UnreadMessageService::markMessagesAsReadFromList(const QString& deviceId, const QList<MessageModel>& messages)
{
    if (messages.isEmpty())
        return;
    auto it = find(deviceId);
    if (it == sets_.end() || it->ids.isEmpty())
        return;
    bool removed = false;
    for (const MessageModel& message : messages)
        removed = it->ids.removeOne(message.id()) || removed;
    if (!removed)
        return;
    logger_.info(QStringLiteral("Marked messages as read: device=%1, messages=%2").arg(deviceId).arg(messages.size()));
    if (it->ids.isEmpty())
        sets_.erase(it);
    publish();
}

void UnreadMessageService::clearDeviceUnreadState(const QString& deviceId)
{
    auto it = find(deviceId);
    if (it == sets_.end())
        return;
    const bool hadUnread = !it->ids.isEmpty();
    sets_.erase(it);
    if (!hadUnread)
        return;
    logger_.info(QStringLiteral("Cleared unread state: device=%1").arg(deviceId));
    publish();
}

UnreadCounts UnreadMessageService::getAllUnreadCounts() const
{
    UnreadCounts counts;
    for (const DeviceSet& s : sets_) {
        if (!s.ids.isEmpty())
            counts.emplace_back(s.deviceId, static_cast<int>(s.ids.size()));
    }
    return counts;
}

} // namespace tavlimo
