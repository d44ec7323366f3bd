#include "app/app_main.h"
#include "app/core/platform/heap_policy.h"
#include "host/app_delegate.h"
#include "host/main_app_window.h"
#include "host/platform/single_instance.h"
#include "host/platform/system_tray_status_bar.h"
#include "host/platform/updater_controller.h"
#include "host/platform/xdg_autostart_login_item.h"
#include "runtime/application.h"
#include "runtime/engine.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool hasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt aborts without a display; say plainly what is missing instead.
    if (!hasDisplay()) {
        std::fprintf(stderr, "tavlimo needs a display, and none is set (DISPLAY or WAYLAND_DISPLAY). "
                             "Start it with make run (scripts/run-app), which starts a virtual one where there is none.\n");
        return 1;
    }
    tavlimo::keepLargeBuffersInHeap();
    tavlimo::runtime::Application app(argc, argv);
    // The application alone names its folders (~/.cache/Tavlimo, ~/.local/share/Tavlimo): an
    // organisation of the same name would put them one level deeper.
    app.setApplicationName(QStringLiteral("Tavlimo"));
    app.setApplicationDisplayName(QStringLiteral("Tavlimo"));
    app.setQuitOnLastWindowClosed(false);

    // A second start shows the running program's window instead of a second program on the
    // same port, keys and settings.
    tavlimo::host::SingleInstance instance;
    if (!instance.claim()) {
        std::fprintf(stdout, "Tavlimo is already running: its window was brought to the front.\n");
        return 0;
    }

    tavlimo::runtime::Engine engine;
    engine.view()->setTitle(QStringLiteral("Tavlimo"));
    engine.view()->resize(393, 852);

    tavlimo::host::SystemTrayStatusBar statusBar;
    tavlimo::host::FeedlessUpdaterController updater;
    tavlimo::host::XdgAutostartLoginItem loginItem;
    tavlimo::host::AppDelegate delegate(statusBar, updater);
    tavlimo::host::MainAppWindow window(&engine, &delegate, loginItem);
    window.awakeFromNib();

    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate, [&delegate](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            delegate.applicationDidBecomeActive();
    });
    QObject::connect(&instance, &tavlimo::host::SingleInstance::activationRequested, &delegate, [&delegate] {
        tavlimo::host::hostLog(QStringLiteral("📥 收到程序的再次启动，显示主窗口"));
        delegate.openMainWindow();
    });
    delegate.applicationDidFinishLaunching();

    tavlimoAppMain(&engine);
    return app.exec();
}
