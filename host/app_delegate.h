#pragma once

#include "host/platform/status_bar.h"
#include "host/platform/updater_controller.h"
#include "host/status_bar_icon_type.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavlimo::host {

// The host application: keeps the status-bar item, finds, hides and reopens the main window,
// and owns the updater. Closing the window hides it while the status-bar item exists to bring
// it back; without one (a desktop with no tray) closing quits, as Ctrl+Q and "退出" do.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `quit` ends the application (QCoreApplication::quit when none is given).
    AppDelegate(StatusBar& statusBar, UpdaterController& updaterController, std::function<void()> quit = {},
                QObject* parent = nullptr);
    ~AppDelegate() override;

    StatusBarItem* statusItem() const { return statusItem_.get(); }
    QWindow* mainWindow() const { return mainWindow_; }
    UpdaterController& updaterController() const { return updaterController_; }
    StatusBarIconType currentIconType() const { return currentIconType_; }
    // The icon style the status item shows now, when it exists.
    std::optional<StatusBarIconType> shownIconType() const { return shownIconType_; }
    bool shownIconIsDrawn() const { return shownIconIsDrawn_; }

    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // A start of the program while it runs, or a click on the status icon.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    void setupMainWindow();
    void setupSystemTray();
    void setupStatusMenu(StatusBarItem* item);
    void setupStatusIcon(StatusBarItem* item, std::optional<StatusBarIconType> style = std::nullopt);
    void openMainWindow();
    void hideMainWindow();
    void quitApplication();
    // Brings the application to the front without showing a hidden window.
    void activateApplication();

    // The library's request: an item that exists is kept; otherwise one is built, and `done`
    // learns whether that worked.
    void setupSystemTrayFromChannel(std::function<void(bool created)> done);
    void openMainWindowFromChannel();
    void hideMainWindowFromChannel();
    bool changeStatusBarIcon(const QString& raw);
    QVariantMap getAllIconTypes() const;
    QString getCurrentIconType() const;

    // The delay of the launch check of the status item.
    static constexpr int trayCheckDelayMs = 2000;

signals:
    // A new status menu exists (the clipboard adapter puts its entries on top of it).
    void clipboardTrayReady();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildStatusItem();
    void answerSetupRequests();
    void adoptWindow(QWindow* window);
    void checkStatusItem();

    StatusBar& statusBar_;
    std::function<void()> quit_;
    bool quitting_ = false;
    // Channel requests waiting for the next rebuild of the item.
    std::vector<std::function<void(bool)>> pendingSetupReplies_;
    std::unique_ptr<StatusBarItem> statusItem_;
    std::unique_ptr<QMenu> statusMenu_;
    QPointer<QWindow> mainWindow_;
    UpdaterController& updaterController_;
    StatusBarIconType currentIconType_ = StatusBarIconType::sfTransfer;
    std::optional<StatusBarIconType> shownIconType_;
    bool shownIconIsDrawn_ = false;
};

// Host log lines go to the system log (stderr under a desktop session).
void hostLog(const QString& line);

} // namespace tavlimo::host
