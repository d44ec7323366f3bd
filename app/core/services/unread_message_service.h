#pragma once
#include "app/core/models/message_model.h"
#include "app/core/utils/logger.h"

#include <QList>
#include <QObject>
#include <QString>
#include <utility>
#include <vector>

namespace tavlimo {

// Per-device unread counts, in the order the devices first got an unread message.
using UnreadCounts = std::vector<std::pair<QString, int>>;

// The ids of the messages of each device that the user has not seen yet, in memory only. The
// screens decide what is unread and when it is read; this service only keeps the sets.
class UnreadMessageService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static UnreadMessageService& instance();

    void initialize();
    void addUnreadMessage(const QString& deviceId, const QString& messageId);
    void markMessageAsRead(const QString& deviceId, const QString& messageId);
    void markMessagesAsReadFromList(const QString& deviceId, const QList<MessageModel>& messages);
    void clearDeviceUnreadState(const QString& deviceId);
    UnreadCounts getAllUnreadCounts() const;

signals:
    void unreadCountStream(const tavlimo::UnreadCounts& counts);

private:
    struct DeviceSet {
        QString deviceId;
        QList<QString> ids; // insertion order; the sets are small, a list keeps them ordered
    };
    std::vector<DeviceSet>::iterator find(const QString& deviceId);
    void publish();

    Logger logger_{QStringLiteral("UnreadMessageService")};
    std::vector<DeviceSet> sets_;
};

} // namespace tavlimo
