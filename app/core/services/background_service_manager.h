#pragma once

#include <QCoroTask>

namespace tavlimo {

// Keeps the process serving while the window is hidden. Stopping is safe to repeat.
class BackgroundServiceManager {
public:
    static BackgroundServiceManager& instance();

    QCoro::Task<> initialize();
    QCoro::Task<> stopBackgroundService();
    bool running() const { return running_; }

private:
    bool running_ = false;
};

} // namespace tavlimo
