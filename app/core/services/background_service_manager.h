#pragma once

#include "app/core/utils/logger.h"

#include <QCoroTask>

namespace tavlimo {

// A placeholder of the background services: this platform keeps the process serving while its
// window is hidden without anything to start or stop. Stopping is safe to repeat.
class BackgroundServiceManager {
public:
    static BackgroundServiceManager& instance();

    QCoro::Task<> initialize();
    QCoro::Task<bool> stopBackgroundService();

private:
    Logger logger_{QStringLiteral("BackgroundServiceManager")};
};

} // namespace tavlimo
