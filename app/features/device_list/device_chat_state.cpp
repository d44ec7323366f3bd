#include "app/features/device_list/device_chat_state.h"

#include "app/core/services/message_store_service.h"
#include "app/core/services/unread_message_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/features/common/lan_server_status.h"
#include "app/features/common/screen_services.h"
#include "app/features/device_list/device_list_model.h"

namespace tavlimo {

DeviceChatState::DeviceChatState(QObject* parent) : ScreenState(parent)
{
    connect(this, &ScreenState::servicesChanged, this, &DeviceChatState::receiverChanged);
}

DeviceChatState::~DeviceChatState()
{
    QObject::disconnect(subscription_);
}

void DeviceChatState::setReceiverId(const QString& id)
{
    if (receiverId_ == id)
        return;
    receiverId_ = id;
    emit receiverChanged();
}

QString DeviceChatState::title() const
{
    DiscoveryService* registry = services() ? services()->parts().registry : nullptr;
    const std::optional<DeviceModel> device = registry ? registry->device(receiverId_) : std::nullopt;
    return device ? DeviceListModel::displayName(*device) : QString();
}

void DeviceChatState::mount()
{
    if (mounted_ || !services() || !services()->parts().messages || !services()->parts().unread)
        return;
    mounted_ = true;
    MessageStoreService& messages = *services()->parts().messages;
    QList<MessageModel> seen;
    for (const MessageModel& message : messages.getMessagesForDevice(receiverId_))
        if (isForThisDevice(message))
            seen << message;
    if (!seen.isEmpty())
        services()->parts().unread->markMessagesAsReadFromList(receiverId_, seen);
    subscription_ = connect(messages.getDeviceMessageStream(receiverId_), &DeviceMessageStream::message, this,
                            &DeviceChatState::onMessage);
}

void DeviceChatState::unmount()
{
    mounted_ = false;
    QObject::disconnect(subscription_);
}

void DeviceChatState::onMessage(const MessageModel& message)
{
    if (mounted_ && isForThisDevice(message))
        services()->parts().unread->markMessageAsRead(receiverId_, message.id());
}

bool DeviceChatState::isForThisDevice(const MessageModel& message) const
{
    return services()->parts().server && message.receiverId() == services()->parts().server->deviceId();
}

} // namespace tavlimo
