#pragma once

// The host executable's channel answers inside the test process: the real application delegate
// and main window over an in-process runtime, with the platform's log-in item, status bar and
// updater in memory. Header-only, for the host tests, which link the host.

#include "host/app_delegate.h"
#include "host/main_app_window.h"
#include "host/platform/memory_login_item.h"
#include "host/platform/memory_status_bar.h"
#include "host/platform/updater_controller.h"
#include "runtime/engine.h"

namespace tavlimo::test {

struct InProcessHost {
    InProcessHost() { window.awakeFromNib(); }

    runtime::Engine engine;
    host::MemoryStatusBar statusBar;
    host::MemoryUpdaterController updater;
    host::MemoryLoginItem loginItem;
    host::AppDelegate delegate{statusBar, updater};
    host::MainAppWindow window{&engine, &delegate, loginItem};
};

} // namespace tavlimo::test
