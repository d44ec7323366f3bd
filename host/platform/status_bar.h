#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tavlimo::host {

// One item in the desktop's status area (the tray): an icon, a tool tip and a menu.
class StatusBarItem {
public:
    virtual ~StatusBarItem() = default;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual QIcon icon() const = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual QString toolTip() const = 0;
    // The item does not own the menu.
    virtual void setMenu(QMenu* menu) = 0;
    virtual QMenu* menu() const = 0;
    // The width the item takes in the status area, 0 when unknown.
    virtual int length() const = 0;
    // Called when the user clicks the icon itself (not the menu).
    virtual void setOnActivated(std::function<void()> callback) = 0;
};

// Makes status-bar items; nullptr when the desktop has no status area.
class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusBarItem> createItem() = 0;
};

} // namespace tavlimo::host
