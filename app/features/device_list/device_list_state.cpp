#include "app/features/device_list/device_list_state.h"

#include "app/core/services/crypto_service.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/services/unread_message_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/utils/debug_print.h"
#include "app/features/account/account_session_watcher.h"
#include "app/features/common/lan_server_status.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

namespace tavlimo {

namespace {

QString describe(const DeviceModel& device)
{
    return device.name() + QStringLiteral(" (") + device.id() + QStringLiteral("), isValidated: ")
           + (device.isValidated() ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace

DeviceListState::DeviceListState(QObject* parent)
    : ScreenState(parent),
      layout_(new AdaptiveMasterDetailState([this](const QString& id) { return devices_.contains(id); }, this))
{
    auto emptyMayHaveChanged = [this, wasEmpty = std::make_shared<bool>(true)] {
        if (*wasEmpty == empty())
            return;
        *wasEmpty = empty();
        emit emptyChanged();
        emit textsOrEmptyChanged();
    };
    connect(&devices_, &QAbstractItemModel::modelReset, this, emptyMayHaveChanged);
    connect(&devices_, &QAbstractItemModel::rowsInserted, this, emptyMayHaveChanged);
    connect(&devices_, &QAbstractItemModel::rowsRemoved, this, emptyMayHaveChanged);
    connect(&devices_, &QAbstractItemModel::modelReset, layout_, &AdaptiveMasterDetailState::entriesChanged);
    devices_.setTexts(&texts());
    connect(this, &ScreenState::textsChanged, this, [this] {
        devices_.setTexts(&texts());
        emit textsOrEmptyChanged();
        emit confirmationChanged();
    });
    connect(this, &ScreenState::servicesChanged, this, [this] {
        layout_->setClock(services() ? &services()->clock() : nullptr);
        CryptoService* crypto = services() ? services()->parts().crypto : nullptr;
        devices_.setEncryptionCheck(
            [crypto](const QString& id) { return crypto && crypto->hasEncryptedConnection(id); });
    });
    connect(&devices_, &QAbstractItemModel::rowsRemoved, layout_, &AdaptiveMasterDetailState::entriesChanged);
}

DeviceListState::~DeviceListState()
{
    disconnectAll();
}

QString DeviceListState::placeholderIcon() const
{
    return empty() ? QStringLiteral("link") : QStringLiteral("chat_bubbles");
}

QString DeviceListState::placeholderTitle() const
{
    const AppLocalizations& texts = this->texts();
    return empty() ? texts.connectDeviceToStart() : texts.selectDeviceToChat();
}

QString DeviceListState::placeholderHint() const
{
    const AppLocalizations& texts = this->texts();
    return empty() ? texts.connectDeviceToStartHint() : texts.selectDeviceToChatHint();
}

QString DeviceListState::confirmationTitle() const
{
    if (!confirming_)
        return {};
    return DeviceListModel::actionText(texts(), *confirming_);
}

QString DeviceListState::confirmationText() const
{
    if (!confirming_)
        return {};
    const AppLocalizations& texts = this->texts();
    const QString name = DeviceListModel::displayName(*confirming_);
    return confirming_->isConnected() ? texts.disconnectConfirm(name) : texts.deleteDeviceHistoryConfirm(name);
}

QString DeviceListState::confirmationAction() const
{
    return confirmationTitle();
}

void DeviceListState::mount()
{
    if (mounted_ || !services())
        return;
    mounted_ = true;
    if (AccountSessionWatcher* watcher = services()->parts().sessionWatcher)
        watcher->ensureStarted();
    firstFrame_ = services()->clock().schedule(std::chrono::milliseconds(0), [this] { afterFirstFrame(); });
}

void DeviceListState::unmount()
{
    if (!mounted_)
        return;
    mounted_ = false;
    firstFrame_.reset();
    resubscribe_.reset();
    layout_->dispose();
    disconnectAll();
}

void DeviceListState::disconnectAll()
{
    for (QMetaObject::Connection* subscription :
         {&deviceSubscription_, &messageSubscription_, &unreadSubscription_, &trustSubscription_})
        QObject::disconnect(*subscription);
}

void DeviceListState::afterFirstFrame()
{
    if (!mounted_)
        return;
    const ScreenServices::Parts& parts = services()->parts();
    if (UnreadMessageService* unread = parts.unread) {
        unread->initialize();
        unreadSubscription_ = connect(unread, &UnreadMessageService::unreadCountStream, this,
                                      [this](const UnreadCounts& counts) { devices_.setUnreadCounts(counts); });
        devices_.setUnreadCounts(unread->getAllUnreadCounts());
    }
    if (TrustedDeviceService* trusted = parts.trustedDevices)
        trustSubscription_ = connect(trusted, &TrustedDeviceService::trustedDevicesStream, this,
                                     [this] { devices_.refreshMarks(); });
    refresh();
    loadDevices();
    if (MessageStoreService* messages = parts.messages)
        messageSubscription_ = connect(messages, &MessageStoreService::stream, this, &DeviceListState::onMessage);
}

void DeviceListState::loadDevices()
{
    if (!mounted_ || !services()->parts().registry)
        return;
    devices_.load(services()->parts().registry->getAllDevices());
}

void DeviceListState::refresh()
{
    if (!mounted_)
        return;
    setLoading(true);
    QObject::disconnect(deviceSubscription_);
    // The old subscription is gone once the event loop has turned; then the page listens again.
    resubscribe_ = services()->clock().schedule(std::chrono::milliseconds(0), [this] {
        if (!mounted_)
            return;
        subscribeToRegistry();
        setLoading(false);
    });
}

void DeviceListState::subscribeToRegistry()
{
    if (DiscoveryService* registry = services()->parts().registry)
        deviceSubscription_ = connect(registry, &DiscoveryService::deviceStream, this, &DeviceListState::onDevice);
}

void DeviceListState::onDevice(const DeviceModel& device)
{
    if (!mounted_)
        return;
    debugPrint(QStringLiteral("Received device: ") + describe(device));
    const bool added = devices_.upsert(device);
    debugPrint((added ? QStringLiteral("New device added: ") : QStringLiteral("Updating existing device: "))
               + describe(device));
    layout_->entriesChanged();
}

void DeviceListState::onMessage(const MessageModel& message)
{
    const ScreenServices::Parts& parts = services()->parts();
    if (!mounted_ || !parts.unread || !parts.server)
        return;
    if (message.receiverId() == parts.server->deviceId())
        parts.unread->addUnreadMessage(message.senderId(), message.id());
}

void DeviceListState::openDevice(const QString& id)
{
    const std::optional<DeviceModel> device = devices_.device(id);
    if (!device)
        return;
    debugPrint(QStringLiteral("Opening chat window with device: ") + device->name() + QStringLiteral(" (") + id
               + QLatin1Char(')'));
    layout_->open(id);
}

void DeviceListState::requestRowAction(const QString& id)
{
    if (!mounted_)
        return;
    confirming_ = devices_.device(id);
    emit confirmationChanged();
}

void DeviceListState::answerConfirmation(bool yes)
{
    const std::optional<DeviceModel> device = std::move(confirming_);
    confirming_.reset();
    emit confirmationChanged();
    if (!yes || !device || !mounted_ || !services()->parts().registry)
        return;
    if (device->isConnected())
        disconnectDevice(*device);
    else
        forgetDevice(*device);
}

void DeviceListState::disconnectDevice(const DeviceModel& device)
{
    services()->parts().registry->disconnectDevice(device.id());
    loadDevices();
    emit noticeRequested(texts().deviceDisconnected());
}

void DeviceListState::forgetDevice(const DeviceModel& device)
{
    const ScreenServices::Parts& parts = services()->parts();
    devices_.remove(device.id());
    parts.registry->permanentlyRemoveDevice(device.id());
    if (parts.unread)
        parts.unread->clearDeviceUnreadState(device.id());
    // The dialog promises that the device's messages go: without this they would show again
    // in its chat when the device returns.
    if (parts.messages)
        parts.messages->removeMessagesForDevice(device.id());
    emit noticeRequested(texts().deviceHistoryDeleted());
}

void DeviceListState::setLoading(bool loading)
{
    if (loading_ == loading)
        return;
    loading_ = loading;
    emit loadingChanged();
}

} // namespace tavlimo
