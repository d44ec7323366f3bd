#include "app/app_main.h"
#include "host/app_delegate.h"
#include "host/main_app_window.h"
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
                             "Without one, run it under Xvfb: xvfb-run -a make run\n");
        return 1;
    }
    tavlimo::runtime::Application app(argc, argv);
    app.setOrganizationName(QStringLiteral("Tavlimo"));
    app.setApplicationName(QStringLiteral("Tavlimo"));
    app.setApplicationDisplayName(QStringLiteral("Tavlimo"));
    app.setQuitOnLastWindowClosed(false);

    tavlimo::runtime::Engine engine;
    engine.view()->setTitle(QStringLiteral("Tavlimo"));
    engine.view()->resize(393, 852);

    tavlimo::host::SystemTrayStatusBar statusBar;
    tavlimo::host::PackageManagedUpdaterController updater;
    tavlimo::host::XdgAutostartLoginItem loginItem;
    tavlimo::host::AppDelegate delegate(statusBar, updater);
    tavlimo::host::MainAppWindow window(&engine, &delegate, loginItem);
    window.awakeFromNib();

    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate, [&delegate](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            delegate.applicationDidBecomeActive();
    });
    delegate.applicationDidFinishLaunching();

    tavlimoAppMain(&engine);
    return app.exec();
}
