#pragma once

#include <QString>

#include <functional>

namespace tavlimo {

// Wraps the application's content; the status-bar menu's "open" (and "toggle" while clipboard
// sync is off) bring up the clipboard page through the open action.
class ClipboardAppHost {
public:
    explicit ClipboardAppHost(std::function<void()> openAction) : openAction_(std::move(openAction)) {}

    void handleTrayAction(const QString& action, bool syncEnabled);

private:
    std::function<void()> openAction_;
};

} // namespace tavlimo
