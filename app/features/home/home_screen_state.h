#pragma once

#include "app/core/models/navigation_tab.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

// The state of the home shell: which tab is shown. The root view reaches it to switch tabs
// from outside (the status-bar menu's clipboard entry).
class HomeScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int currentTab READ currentTab NOTIFY currentTabChanged FINAL)
    Q_PROPERTY(bool mounted READ mounted WRITE setMounted NOTIFY mountedChanged FINAL)
public:
    explicit HomeScreenState(QObject* parent = nullptr) : QObject(parent) {}

    int currentTab() const { return position(currentTab_); }
    NavigationTab tab() const { return currentTab_; }
    bool mounted() const { return mounted_; }
    void setMounted(bool mounted);

    // Selects the tab when the shell is shown; otherwise nothing happens.
    void navigateToTab(NavigationTab tab);
    Q_INVOKABLE void navigateToTabAt(int position);

signals:
    void currentTabChanged();
    void mountedChanged();

private:
    NavigationTab currentTab_ = NavigationTab::devices;
    bool mounted_ = false;
};

} // namespace tavlimo
