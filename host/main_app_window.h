#pragma once

#include "host/app_delegate.h"
#include "host/clipboard_adapter.h"
#include "host/platform/clipboard_pasteboard.h"
#include "host/platform/login_item.h"
#include "runtime/engine.h"
#include "runtime/standard_method_codec.h"

#include <QPointer>

#include <memory>

namespace tavlimo::host {

// The host side of the one window: it creates the clipboard adapter and installs the host's
// method channels on the runtime's messenger (tray, then updater, then log-in item) and answers them.
class MainAppWindow {
public:
    static constexpr char trayChannel[] = "tavlimo.macos/system_tray";
    static constexpr char updaterChannel[] = "tavlimo.macos/updater";
    static constexpr char launchAtStartupChannel[] = "tavlimo.macos/launch_at_startup";

    // `delegate` may be null: the tray and updater channels then answer "NO_APP_DELEGATE".
    // The clipboard adapter works on `pasteboard`, or on the desktop's clipboard when none is given.
    MainAppWindow(runtime::Engine* engine, AppDelegate* delegate, LoginItem& loginItem,
                  ClipboardPasteboard* pasteboard = nullptr, ClipboardAdapter::Options clipboardOptions = {});
    ~MainAppWindow();

    void awakeFromNib();
    ClipboardAdapter* clipboardAdapter() const { return clipboardAdapter_.get(); }

    // The answers, one call at a time.
    runtime::MethodResult handleSystemTrayCall(const runtime::MethodCall& call);
    runtime::MethodResult handleUpdaterCall(const runtime::MethodCall& call);
    runtime::MethodResult handleLaunchAtStartupCall(const runtime::MethodCall& call);

private:
    void setupSystemTrayMethodChannel();
    void setupUpdaterMethodChannel();
    void setupLaunchAtStartupMethodChannel();

    runtime::Engine* engine_;
    QPointer<AppDelegate> delegate_;
    LoginItem& loginItem_;
    std::unique_ptr<ClipboardPasteboard> ownPasteboard_;
    ClipboardPasteboard* pasteboard_;
    ClipboardAdapter::Options clipboardOptions_;
    std::unique_ptr<ClipboardAdapter> clipboardAdapter_;
};

} // namespace tavlimo::host
