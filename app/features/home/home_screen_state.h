#pragma once

#include "app/core/models/device_model.h"
#include "app/core/models/navigation_tab.h"
#include "app/core/utils/clock.h"

#include <QMetaObject>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace tavlimo {

class AppLocalizations;
class ScreenServices;

// The state of the home shell: the current tab, the five destinations of the bar and the rail,
// and the tab switches that follow the registry of connected devices (the first device opens
// the device list, the last one leaving opens the connection page). The root view reaches it
// to switch tabs from outside (the status-bar menu's clipboard entry).
class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentTab READ currentTab NOTIFY currentTabChanged FINAL)
    Q_PROPERTY(bool mounted READ mounted NOTIFY mountedChanged FINAL)
    Q_PROPERTY(tavlimo::ScreenServices* services READ services WRITE setServices NOTIFY servicesChanged FINAL)
    Q_PROPERTY(const tavlimo::AppLocalizations* texts READ texts WRITE setTexts NOTIFY textsChanged FINAL)
    Q_PROPERTY(QVariantList destinations READ destinations NOTIFY textsChanged FINAL)
public:
    // From this window width on, the side rail replaces the bottom tab bar.
    static constexpr qreal railMinimumWidth = 600;

    explicit HomeScreenState(QObject* parent = nullptr);
    ~HomeScreenState() override;

    int currentTab() const { return position(currentTab_); }
    NavigationTab tab() const { return currentTab_; }
    bool mounted() const { return mounted_; }
    ScreenServices* services() const { return services_; }
    void setServices(ScreenServices* services);
    const AppLocalizations* texts() const { return texts_; }
    void setTexts(const AppLocalizations* texts);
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
    void servicesChanged();
    void textsChanged();

private:
    void followRegistry();
    void onDevice(const DeviceModel& device);

    ScreenServices* services_ = nullptr;
    const AppLocalizations* texts_ = nullptr;
    NavigationTab currentTab_ = NavigationTab::connection;
    bool mounted_ = false;
    std::vector<DeviceModel> connected_;
    QMetaObject::Connection deviceSubscription_;
    std::unique_ptr<ClockTimer> firstFrame_;
};

} // namespace tavlimo
