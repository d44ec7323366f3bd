/*
 * Connects the runtime's method channels to the host. awakeFromNib() builds the clipboard adapter
 * and then installs three handlers, each of which passes a call to its handle...Call method and
 * gives the returned MethodResult to the callback. Those methods store nothing here: they read and
 * change the delegate, its updater controller and the log-in item. Only setupSystemTray is
 * answered later, from the delegate's callback. The handlers capture `this`, so the window must
 * stay alive for as long as calls can reach them.
 */
#include "host/main_app_window.h"

#include "host/platform/qt_clipboard_pasteboard.h"
#include "runtime/method_channel.h"

#include <QGuiApplication>

namespace tavlimo::host {

using runtime::MethodCall;
using runtime::MethodChannel;
using runtime::MethodResult;

// Only stores its arguments: no channel is answered until awakeFromNib() runs. The engine, the
// log-in item and a given pasteboard stay the caller's and must outlive this object.
MainAppWindow::MainAppWindow(runtime::Engine* engine, AppDelegate* delegate, LoginItem& loginItem,
                             ClipboardPasteboard* pasteboard, ClipboardAdapter::Options clipboardOptions)
    : engine_(engine), delegate_(delegate), loginItem_(loginItem), pasteboard_(pasteboard),
      clipboardOptions_(std::move(clipboardOptions))
{
}

// Members are destroyed in reverse order of declaration, so the adapter goes before the own
// pasteboard it works on.
MainAppWindow::~MainAppWindow() = default;

void MainAppWindow::awakeFromNib()
{
    // Only a pasteboard made here is owned; `pasteboard_` is the pointer used in either case.
    if (!pasteboard_) {
        ownPasteboard_ = std::make_unique<QtClipboardPasteboard>(QGuiApplication::clipboard());
        pasteboard_ = ownPasteboard_.get();
    }
    // A delegate already named in the options wins over the window's own.
    if (!clipboardOptions_.delegate)
        clipboardOptions_.delegate = delegate_;
    // The adapter answers its own channels and starts its poll from here on.
    clipboardAdapter_ = std::make_unique<ClipboardAdapter>(engine_->hostMessenger(), *pasteboard_, clipboardOptions_);
    setupSystemTrayMethodChannel();
    setupUpdaterMethodChannel();
    setupLaunchAtStartupMethodChannel();
}

void MainAppWindow::setupSystemTrayMethodChannel()
{
    MethodChannel(QString::fromLatin1(trayChannel), engine_->hostMessenger())
        .setMethodCallHandler([this](const MethodCall& call, MethodChannel::ResultCallback result) {
            // The item is built on a later turn; the answer says whether one exists then.
            if (delegate_ && call.method == QLatin1String("setupSystemTray")) {
                hostLog(QStringLiteral("🔔 托盘通道调用: %1 (MainAppWindow)").arg(call.method));
                // `result` is captured by value, because this handler has returned by the time the
                // delegate calls back.
                delegate_->setupSystemTrayFromChannel([result](bool created) { result(MethodResult::success(created)); });
                return;
            }
            // Without a delegate setupSystemTray also ends up here and gets the NO_APP_DELEGATE
            // error.
            result(handleSystemTrayCall(call));
        });
}

void MainAppWindow::setupUpdaterMethodChannel()
{
    MethodChannel(QString::fromLatin1(updaterChannel), engine_->hostMessenger())
        .setMethodCallHandler([this](const MethodCall& call, MethodChannel::ResultCallback result) {
            result(handleUpdaterCall(call));
        });
}

void MainAppWindow::setupLaunchAtStartupMethodChannel()
{
    MethodChannel(QString::fromLatin1(launchAtStartupChannel), engine_->hostMessenger())
        .setMethodCallHandler([this](const MethodCall& call, MethodChannel::ResultCallback result) {
            result(handleLaunchAtStartupCall(call));
        });
}

MethodResult MainAppWindow::handleSystemTrayCall(const MethodCall& call)
{
    // Tested before the method's name, so without a delegate even an unknown method gets this
    // error and not notImplemented.
    if (!delegate_)
        return MethodResult::error(QStringLiteral("NO_APP_DELEGATE"), QStringLiteral("无法获取 AppDelegate"));
    hostLog(QStringLiteral("🔔 托盘通道调用: %1 (MainAppWindow)").arg(call.method));
    const QString& method = call.method;
    if (method == QLatin1String("showWindow")) {
        delegate_->openMainWindowFromChannel();
        return MethodResult::success(true);
    }
    if (method == QLatin1String("hideWindow")) {
        delegate_->hideMainWindowFromChannel();
        return MethodResult::success(true);
    }
    if (method == QLatin1String("changeIcon")) {
        // Arguments that are no map and a map without the key both give an invalid QVariant, so
        // the one type test below refuses them together with a value of the wrong type:
        // {"iconType": 3} gives INVALID_ARGUMENTS.
        const QVariant iconType = call.arguments.typeId() == QMetaType::QVariantMap
                                      ? call.arguments.toMap().value(QStringLiteral("iconType"))
                                      : QVariant();
        if (iconType.typeId() != QMetaType::QString)
            return MethodResult::error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("changeIcon 需要 iconType 参数"));
        return MethodResult::success(delegate_->changeStatusBarIcon(iconType.toString()));
    }
    if (method == QLatin1String("getAllIconTypes"))
        return MethodResult::success(delegate_->getAllIconTypes());
    if (method == QLatin1String("getCurrentIconType"))
        return MethodResult::success(delegate_->getCurrentIconType());
    return MethodResult::notImplemented();
}

// True means that an update session is running or a check was just requested; false means that the
// updater cannot check now.
MethodResult MainAppWindow::handleUpdaterCall(const MethodCall& call)
{
    if (!delegate_)
        return MethodResult::error(QStringLiteral("NO_APP_DELEGATE"));
    if (call.method != QLatin1String("checkForUpdates"))
        return MethodResult::notImplemented();
    // Comes before the updater's state is looked at, so the application is activated even when the
    // answer is false.
    delegate_->activateApplication();
    UpdaterController& updater = delegate_->updaterController();
    // Must come before the check below: a session under way counts as success, and no second check
    // is requested.
    if (updater.sessionInProgress())
        return MethodResult::success(true);
    if (updater.canCheckForUpdates()) {
        updater.checkForUpdates();
        return MethodResult::success(true);
    }
    return MethodResult::success(false);
}

MethodResult MainAppWindow::handleLaunchAtStartupCall(const MethodCall& call)
{
    const QString& method = call.method;
    // Without support even isEnabled and setEnabled answer notImplemented, so isSupported is the
    // one question that works everywhere. This channel needs no delegate.
    if (!loginItem_.isSupported()) {
        if (method == QLatin1String("isSupported"))
            return MethodResult::success(false);
        return MethodResult::notImplemented();
    }
    if (method == QLatin1String("isSupported"))
        return MethodResult::success(true);
    if (method == QLatin1String("isEnabled"))
        return MethodResult::success(loginItem_.isEnabled());
    if (method != QLatin1String("setEnabled"))
        return MethodResult::notImplemented();
    // Nothing is converted: the number 1 or the text "true" is refused.
    if (call.arguments.typeId() != QMetaType::Bool)
        return MethodResult::error(QStringLiteral("INVALID_ARGUMENTS"));
    const bool wanted = call.arguments.toBool();
    // The item is touched only when its state differs from the wanted one; asking for true when it
    // is already on calls neither method.
    const bool enabled = loginItem_.isEnabled();
    std::optional<QString> failure;
    if (wanted && !enabled)
        failure = loginItem_.registerItem();
    else if (!wanted && enabled)
        failure = loginItem_.unregisterItem();
    if (failure)
        return MethodResult::error(QStringLiteral("LAUNCH_AT_STARTUP_FAILED"), *failure);
    // Read again instead of echoing `wanted`: a registration that still needs the user's approval
    // reports no failure but leaves the item off, so setEnabled(true) can answer false.
    return MethodResult::success(loginItem_.isEnabled());
}

} // namespace tavlimo::host
