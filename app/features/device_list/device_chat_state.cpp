#include "app/features/device_list/device_chat_state.h"

#include "app/core/services/message_store_service.h"
#include "app/core/services/unread_message_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/features/common/lan_server_status.h"
#include "app/features/common/screen_services.h"
#include "app/features/device_list/device_list_model.h"

namespace tavlimo {

DeviceChatState::~DeviceChatState()
{
    QObject::disconnect(subscription_);
}

void DeviceChatState::setServices(ScreenServices* services)
{
    if (services_ == services)
        return;
    services_ = services;
    emit servicesChanged();
    emit receiverChanged();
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
    DiscoveryService* registry = services_ ? services_->parts().registry : nullptr;
    const std::optional<DeviceModel> device = registry ? registry->device(receiverId_) : std::nullopt;
    return device ? DeviceListModel::displayName(*device) : QString();
}

void DeviceChatState::mount()
{
    if (mounted_ || !services_ || !services_->parts().messages || !services_->parts().unread)
        return;
    mounted_ = true;
    MessageStoreService& messages = *services_->parts().messages;
    QList<MessageModel> seen;
    for (const MessageModel& message : messages.getMessagesForDevice(receiverId_))
        if (isForThisDevice(message))
            seen << message;
    if (!seen.isEmpty())
        services_->parts().unread->markMessagesAsReadFromList(receiverId_, seen);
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
        services_->parts().unread->markMessageAsRead(receiverId_, message.id());
}

bool DeviceChatState::isForThisDevice(const MessageModel& message) const
{
    return services_->parts().server && message.receiverId() == services_->parts().server->deviceId();
}

} // namespace tavlimo
