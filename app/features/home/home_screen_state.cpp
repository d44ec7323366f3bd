/*
 * Keeps the current tab in step with the user's taps and with devices coming and going. Mounting
 * schedules followRegistry(), which subscribes to the device stream and takes over the devices
 * already connected; from then on onDevice() maintains connected_. Tab changes go through
 * navigateToTab(), which ignores them while unmounted or when the tab is already current.
 * Unmounting drops the timer and the subscription but keeps the tab and the device list.
 */
#include "app/features/home/home_screen_state.h"

#include "app/core/services/web_server/discovery_service.h"
#include "app/core/utils/debug_print.h"
#include "app/features/common/screen_services.h"
#include "app/l10n/app_localizations.h"

#include <QVariantMap>

#include <algorithm>

namespace tavlimo {

namespace {

QString describe(const DeviceModel& device)
{
    return device.name() + QStringLiteral(" (") + device.id() + QLatin1Char(')');
}

} // namespace

HomeScreenState::HomeScreenState(QObject* parent) : ScreenState(parent)
{
    // The labels are localized, so a change of texts makes the destinations stale as well.
    connect(this, &ScreenState::textsChanged, this, &HomeScreenState::destinationsChanged);
}

HomeScreenState::~HomeScreenState()
{
    // Cut here because QObject's own cleanup runs only after this class's members are gone.
    QObject::disconnect(deviceSubscription_);
}

QVariantList HomeScreenState::destinations() const
{
    const AppLocalizations& t = texts();
    // The order must match kNavigationTabs, since selectTab() turns the tapped position into a
    // tab.
    const std::pair<const char*, QString> items[] = {
        {"phone", t.devicesTab()},       {"link", t.connection()},  {"clipboard", t.clipboardTab()},
        {"document", t.fileManagerTab()}, {"gear", t.settings()},
    };
    QVariantList list;
    for (const auto& [icon, label] : items)
        list << QVariantMap{{QStringLiteral("icon"), QString::fromLatin1(icon)}, {QStringLiteral("label"), label}};
    return list;
}

void HomeScreenState::mount()
{
    if (mounted_)
        return;
    mounted_ = true;
    emit mountedChanged();
    if (services())
        firstFrame_ = services()->clock().schedule(std::chrono::milliseconds(0), [this] { followRegistry(); });
}

void HomeScreenState::unmount()
{
    if (!mounted_)
        return;
    mounted_ = false;
    firstFrame_.reset();
    QObject::disconnect(deviceSubscription_);
    emit mountedChanged();
}

void HomeScreenState::navigateToTab(NavigationTab tab)
{
    if (!mounted_ || tab == currentTab_)
        return;
    currentTab_ = tab;
    emit currentTabChanged();
}

void HomeScreenState::selectTab(int index)
{
    // The range is checked before the cast to size_t, where -1 would become a huge index.
    const bool known = index >= 0 && index < int(kNavigationTabs.size());
    navigateToTab(known ? kNavigationTabs[size_t(index)] : NavigationTab::connection);
}

void HomeScreenState::followRegistry()
{
    DiscoveryService* registry = services() ? services()->parts().registry : nullptr;
    if (!mounted_ || !registry)
        return;
    // Subscribing before reading the list leaves no gap in which a device could connect unnoticed.
    deviceSubscription_ = connect(registry, &DiscoveryService::deviceStream, this, &HomeScreenState::onDevice);
    std::vector<DeviceModel> connected = registry->getConnectedDevices();
    if (connected.empty())
        return;
    connected_ = std::move(connected);
    // Only the connection page gives way; a user who has already chosen another tab stays there.
    if (currentTab_ == NavigationTab::connection)
        navigateToTab(NavigationTab::devices);
}

void HomeScreenState::onDevice(const DeviceModel& device)
{
    if (!mounted_)
        return;
    auto known = std::find_if(connected_.begin(), connected_.end(),
                              [&](const DeviceModel& entry) { return entry.id() == device.id(); });
    if (device.isConnected()) {
        // A repeated report refreshes the stored record, such as a changed name, without touching
        // the tab.
        if (known != connected_.end()) {
            *known = device;
            return;
        }
        connected_.push_back(device);
        debugPrint(QStringLiteral("新设备已连接: ") + describe(device));
        // Each newly connected device switches away from the connection page, not just the first
        // one.
        if (currentTab_ == NavigationTab::connection) {
            navigateToTab(NavigationTab::devices);
            debugPrint(QStringLiteral("在连接页面检测到新设备，切换到设备列表页面"));
        }
        return;
    }
    if (known == connected_.end())
        return;
    connected_.erase(known);
    debugPrint(QStringLiteral("设备已断开连接: ") + describe(device));
    // With two devices, the first to leave causes no switch; the second empties the list and does.
    // The clipboard page stays open even without devices.
    if (connected_.empty() && currentTab_ != NavigationTab::connection && currentTab_ != NavigationTab::clipboard) {
        navigateToTab(NavigationTab::connection);
        debugPrint(QStringLiteral("所有设备已断开，切换到连接页面"));
    }
}

} // namespace tavlimo
