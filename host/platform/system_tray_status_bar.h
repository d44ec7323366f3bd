#pragma once

#include "host/platform/status_bar.h"

namespace tavlimo::host {

// The status area through QSystemTrayIcon (the freedesktop status notifier or the XEmbed tray).
class SystemTrayStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusBarItem> createItem() override;
};

} // namespace tavlimo::host
