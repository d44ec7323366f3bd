#pragma once

#include <QCoroTask>

namespace tavlimo {

// Background task registration; this platform needs none.
class BackgroundTaskService {
public:
    static BackgroundTaskService& instance();
    QCoro::Task<> initialize();
};

} // namespace tavlimo
