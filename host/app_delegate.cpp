/*
 * Ties the tray item, the main window and quitting together around one Qt event loop. Tray setup
 * is queued: whoever asks for it gets control back first, and the rebuild then creates the item,
 * its icon and its menu and answers the channel requests that were waiting. The window is found
 * among the top-level windows and watched through an event filter, which decides between hiding
 * and quitting on close. Whether the tray item exists is the shared state behind that choice, the
 * launch check and the channel replies.
 */
#include "host/app_delegate.h"

#include "host/status_bar_icons.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTimer>

#include <utility>

#include <cstdio>

namespace tavlimo::host {

// The local byte array keeps the UTF-8 buffer alive during the print. Flushing each line keeps it
// from being lost if the process ends abruptly.
void hostLog(const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
}

AppDelegate::AppDelegate(StatusBar& statusBar, UpdaterController& updaterController, std::function<void()> quit,
                         QObject* parent)
    : QObject(parent), statusBar_(statusBar), quit_(std::move(quit)), updaterController_(updaterController)
{
    // Calling an empty std::function throws, so quitApplication() relies on this default.
    if (!quit_)
        quit_ = [] { QCoreApplication::quit(); };
}

// The item goes before the menu, because it was handed a raw pointer to it. Left to member order,
// the menu, declared later, would be destroyed first.
AppDelegate::~AppDelegate()
{
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    statusItem_.reset();
}

void AppDelegate::applicationDidFinishLaunching()
{
    updaterController_.start();
    hostLog(QStringLiteral("🚀 AppDelegate.applicationDidFinishLaunching 被调用"));
    setupSystemTray();
    setupMainWindow();
    // The rebuild queued above has not run yet at this point, so its result is looked at after
    // 2000 ms. Passing this as context drops the call if the delegate is gone by then.
    QTimer::singleShot(trayCheckDelayMs, this, &AppDelegate::checkStatusItem);
}

void AppDelegate::checkStatusItem()
{
    if (!statusItem_) {
        hostLog(QStringLiteral("⚠️ 第一次设置失败，重新尝试设置状态栏"));
        setupSystemTray();
        return;
    }
    hostLog(QStringLiteral("✅ 状态栏项目存在，检查可见性"));
    hostLog(QStringLiteral("📊 状态栏项目信息 - 长度: %1, 按钮存在: true").arg(statusItem_->length()));
}

void AppDelegate::applicationDidBecomeActive()
{
    hostLog(QStringLiteral("🏃 应用变为活跃状态"));
    if (!statusItem_) {
        hostLog(QStringLiteral("⚠️ 状态栏项目未设置，重新设置"));
        setupSystemTray();
    }
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        openMainWindow();
    return true;
}

// Keeps the filter on one window at a time: the old window loses it before the new one gets it.
// The pointer is a QPointer, so it turns null when the window is destroyed and openMainWindow()
// can adopt another.
void AppDelegate::adoptWindow(QWindow* window)
{
    if (mainWindow_ == window)
        return;
    if (mainWindow_)
        mainWindow_->removeEventFilter(this);
    mainWindow_ = window;
    if (window)
        window->installEventFilter(this);
}

void AppDelegate::setupMainWindow()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    if (windows.isEmpty()) {
        hostLog(QStringLiteral("❌ 未找到主窗口"));
        return;
    }
    adoptWindow(windows.first());
    hostLog(QStringLiteral("✅ 主窗口设置完成"));
}

// Returning true consumes the event. The key test compares the whole combination, so Ctrl+Shift+Q
// does not quit. Once quitting_ is set, close events pass through untouched.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // The tray menu's key equivalent works in the window too. Seen here rather than through a
    // QShortcut: those match only widget windows, and this one is a Qt Quick window.
    if (watched == mainWindow_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
        quitApplication();
        return true;
    }
    // The close button hides the window while the status-bar item can bring it back: the
    // library keeps serving meanwhile. Without the item nothing could show the window again or
    // quit, so closing quits.
    if (watched == mainWindow_ && event->type() == QEvent::Close && !quitting_) {
        if (statusItem_) {
            event->ignore();
            mainWindow_->hide();
            return true;
        }
        hostLog(QStringLiteral("ℹ️ 没有状态栏项目，关闭窗口即退出应用"));
        quitApplication();
        // The event stays accepted and goes on to the window, so the close itself proceeds.
        return false;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::openMainWindow()
{
    if (!mainWindow_) {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        if (windows.isEmpty())
            return;
        adoptWindow(windows.first());
    }
    // Clears just the minimised bit: a window that is minimised and maximised comes back
    // maximised.
    if (mainWindow_->windowStates() & Qt::WindowMinimized)
        mainWindow_->setWindowStates(mainWindow_->windowStates() & ~Qt::WindowMinimized);
    mainWindow_->show();
    mainWindow_->requestActivate();
}

void AppDelegate::hideMainWindow()
{
    if (mainWindow_)
        mainWindow_->hide();
}

void AppDelegate::activateApplication()
{
    if (mainWindow_ && mainWindow_->isVisible()) {
        mainWindow_->requestActivate();
    }
}

void AppDelegate::quitApplication()
{
    // Closing windows is part of quitting: the close filter must not turn it into a hide.
    quitting_ = true;
    quit_();
}

// Returns before the item exists, so callers can't test statusItem_ right afterwards. Each call
// queues its own rebuild, which replaces an item already present.
void AppDelegate::setupSystemTray()
{
    hostLog(QStringLiteral("🔧 开始设置系统托盘..."));
    QMetaObject::invokeMethod(this, &AppDelegate::rebuildStatusItem, Qt::QueuedConnection);
}

void AppDelegate::rebuildStatusItem()
{
    if (statusItem_) {
        // The item is released before the menu it points to. Clearing the shown type too leaves it
        // empty if the creation below fails.
        statusItem_.reset();
        statusMenu_.reset();
        shownIconType_.reset();
        hostLog(QStringLiteral("🗑️ 移除已存在的状态栏项目"));
    }
    statusItem_ = statusBar_.createItem();
    if (!statusItem_) {
        hostLog(QStringLiteral("❌ 创建状态栏项目失败"));
        answerSetupRequests();
        return;
    }
    hostLog(QStringLiteral("✅ 状态栏项目创建成功"));
    hostLog(QStringLiteral("✅ 获取到状态栏按钮"));
    // A minimised window is no visible one: the click brings it back, as a hidden one.
    statusItem_->setOnActivated([this] {
        // With no adopted window this passes false, so openMainWindow() gets a chance to look for
        // one.
        applicationShouldHandleReopen(mainWindow_ && mainWindow_->isVisible()
                                      && !(mainWindow_->windowStates() & Qt::WindowMinimized));
    });
    // No style is passed, so the remembered choice in currentIconType_ survives a rebuild.
    setupStatusIcon(statusItem_.get());
    statusItem_->setToolTip(QStringLiteral("Tavlimo - 跨平台文件传输"));
    hostLog(QStringLiteral("✅ 状态栏按钮配置完成"));
    setupStatusMenu(statusItem_.get());
    answerSetupRequests();
}

void AppDelegate::answerSetupRequests()
{
    const bool created = statusItem_ != nullptr;
    // The list is emptied before the replies run. A reply that makes a new request therefore adds
    // to a fresh list, not the one being walked, and that request waits for the next rebuild.
    for (const auto& reply : std::exchange(pendingSetupReplies_, {}))
        reply(created);
}

void AppDelegate::setupStatusMenu(StatusBarItem* item)
{
    auto menu = std::make_unique<QMenu>();
    QAction* open = menu->addAction(QStringLiteral("打开界面"));
    connect(open, &QAction::triggered, this, &AppDelegate::openMainWindow);
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("退出"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, this, &AppDelegate::quitApplication);
    // The item gets the new menu before the assignment below destroys the previous one. The signal
    // comes after both, when statusMenu_ already holds the new menu.
    item->setMenu(menu.get());
    statusMenu_ = std::move(menu);
    emit clipboardTrayReady();
    hostLog(QStringLiteral("✅ 状态栏菜单设置完成"));
    hostLog(QStringLiteral("📊 状态栏项目最终状态 - 长度: %1, 按钮标题: ''").arg(item->length()));
}

// Tries the symbol image first and draws an icon when there is none. Types other than the two
// custom ones named below fall back to the bidirectional drawing: sfTransfer without a symbol ends
// there, with shownIconIsDrawn_ true.
void AppDelegate::setupStatusIcon(StatusBarItem* item, std::optional<StatusBarIconType> style)
{
    const StatusBarIconType type = style.value_or(currentIconType_);
    hostLog(QStringLiteral("🎨 设置状态栏图标: ") + displayName(type));
    item->setIcon(QIcon());
    if (auto symbol = StatusBarIcons::symbolImage(type)) {
        item->setIcon(*symbol);
        shownIconType_ = type;
        shownIconIsDrawn_ = false;
        hostLog(QStringLiteral("✅ 使用 SF Symbol: ") + rawValue(type));
        return;
    }
    QIcon drawn;
    if (type == StatusBarIconType::customMinimal)
        drawn = StatusBarIcons::createMinimalIcon();
    else if (type == StatusBarIconType::customCircle)
        drawn = StatusBarIcons::createCircleIcon();
    else
        drawn = StatusBarIcons::createBidirectionalIcon();
    item->setIcon(drawn);
    shownIconType_ = type;
    shownIconIsDrawn_ = true;
    hostLog(QStringLiteral("✅ 使用自定义图标: ") + displayName(type));
}

// The reply comes at once when an item exists, otherwise from the queued rebuild, with false if
// creation failed. One rebuild answers all requests waiting by then.
void AppDelegate::setupSystemTrayFromChannel(std::function<void(bool created)> done)
{
    hostLog(QStringLiteral("📞 AppDelegate 收到来自通道的 setupSystemTray 调用"));
    // The host builds the item at launch; a second build would only make it flicker.
    if (statusItem_) {
        hostLog(QStringLiteral("✅ 状态栏项目已存在，保留现有项目"));
        done(true);
        return;
    }
    pendingSetupReplies_.push_back(std::move(done));
    setupSystemTray();
}

void AppDelegate::openMainWindowFromChannel()
{
    hostLog(QStringLiteral("📞 AppDelegate 收到来自通道的 showWindow 调用"));
    openMainWindow();
}

void AppDelegate::hideMainWindowFromChannel()
{
    hostLog(QStringLiteral("📞 AppDelegate 收到来自通道的 hideWindow 调用"));
    hideMainWindow();
}

bool AppDelegate::changeStatusBarIcon(const QString& raw)
{
    hostLog(QStringLiteral("📞 AppDelegate 收到来自通道的 changeIcon 调用: ") + raw);
    const auto type = statusBarIconTypeFromRaw(raw);
    if (!type) {
        hostLog(QStringLiteral("❌ 无效的图标类型: ") + raw);
        return false;
    }
    // Stored before the item check: without an item the call returns false, yet the next rebuild
    // uses this type. An unknown raw value leaves the old choice alone.
    currentIconType_ = *type;
    if (!statusItem_) {
        hostLog(QStringLiteral("❌ 状态栏按钮不存在，无法更新图标"));
        return false;
    }
    setupStatusIcon(statusItem_.get(), *type);
    hostLog(QStringLiteral("✅ 图标已更新为: ") + displayName(*type));
    return true;
}

QVariantMap AppDelegate::getAllIconTypes() const
{
    QVariantMap types;
    // The map sorts by raw value, so the order of the array is not kept.
    for (StatusBarIconType type : allStatusBarIconTypes)
        types.insert(rawValue(type), displayName(type));
    return types;
}

QString AppDelegate::getCurrentIconType() const
{
    return rawValue(currentIconType_);
}

} // namespace tavlimo::host
