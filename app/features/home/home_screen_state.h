#pragma once

#include "app/core/models/device_model.h"
#include "app/core/models/navigation_tab.h"
#include "app/core/utils/clock.h"
#include "app/features/common/screen_state.h"

#include <QMetaObject>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace tavlimo {

// The state of the home shell: the current tab, the five destinations of the bar and the rail,
// and the tab switches that follow the registry of connected devices (the first device opens
// the device list, the last one leaving opens the connection page). The root view reaches it
// to switch tabs from outside (the status-bar menu's clipboard entry).
class HomeScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentTab READ currentTab NOTIFY currentTabChanged FINAL)
    Q_PROPERTY(bool mounted READ mounted NOTIFY mountedChanged FINAL)
    Q_PROPERTY(QVariantList destinations READ destinations NOTIFY destinationsChanged FINAL)
public:
    // From this window width on, the side rail replaces the bottom tab bar.
    static constexpr qreal railMinimumWidth = 600;

    explicit HomeScreenState(QObject* parent = nullptr);
    ~HomeScreenState() override;

    int currentTab() const { return position(currentTab_); }
    NavigationTab tab() const { return currentTab_; }
    bool mounted() const { return mounted_; }
    // One map per tab, in tab order: "icon" (an Icon name) and "label".
    QVariantList destinations() const;
    const std::vector<DeviceModel>& connectedDevices() const { return connected_; }

    Q_INVOKABLE static bool usesRail(qreal windowWidth) { return windowWidth >= railMinimumWidth; }

    // The shell is shown: after the first frame it follows the registry.
    Q_INVOKABLE void mount();
    // The shell is gone: nothing changes the tab any more.
    Q_INVOKABLE void unmount();

    // Selects the tab while the shell is shown; otherwise nothing happens.
    void navigateToTab(NavigationTab tab);
    // A tap on the bar or the rail: 0 to 4 select that tab, any other index the connection tab.
    Q_INVOKABLE void selectTab(int index);
    // The callback the device list and the file manager get: opens the connection tab.
    Q_INVOKABLE void openConnectionTab() { navigateToTab(NavigationTab::connection); }

signals:
    void currentTabChanged();
    void mountedChanged();
    void destinationsChanged();

private:
    void followRegistry();
    void onDevice(const DeviceModel& device);

    NavigationTab currentTab_ = NavigationTab::connection;
    bool mounted_ = false;
    std::vector<DeviceModel> connected_;
    QMetaObject::Connection deviceSubscription_;
    std::unique_ptr<ClockTimer> firstFrame_;
};

} // namespace tavlimo
