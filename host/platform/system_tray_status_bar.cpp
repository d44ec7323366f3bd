/*
 * Puts a status item on the desktop through QSystemTrayIcon. The Qt object holds the icon, tool
 * tip and menu, so only the click callback is kept beside it.
 */
#include "host/platform/system_tray_status_bar.h"

#include <QSystemTrayIcon>

namespace tavlimo::host {

namespace {

class SystemTrayItem final : public StatusBarItem {
public:
    SystemTrayItem()
    {
        QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            // Middle clicks and menu requests are ignored. The callback is tested too, because
            // calling an empty std::function throws.
            if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && onActivated_)
                onActivated_();
        });
    }
    ~SystemTrayItem() override { icon_.hide(); }

    void setIcon(const QIcon& icon) override
    {
        icon_.setIcon(icon);
        // A QSystemTrayIcon starts hidden, so the item first appears when it is given an icon.
        icon_.show();
    }
    QIcon icon() const override { return icon_.icon(); }
    void setToolTip(const QString& text) override { icon_.setToolTip(text); }
    QString toolTip() const override { return icon_.toolTip(); }
    void setMenu(QMenu* menu) override { icon_.setContextMenu(menu); }
    QMenu* menu() const override { return icon_.contextMenu(); }
    int length() const override { return icon_.geometry().width(); }
    void setOnActivated(std::function<void()> callback) override { onActivated_ = std::move(callback); }

private:
    QSystemTrayIcon icon_;
    std::function<void()> onActivated_;
};

} // namespace

std::unique_ptr<StatusBarItem> SystemTrayStatusBar::createItem()
{
    // Tested on each call, so a later call can succeed once a tray has appeared.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return std::make_unique<SystemTrayItem>();
}

} // namespace tavlimo::host
