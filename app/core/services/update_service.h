#pragma once

#include <QCoroTask>

namespace tavlimo {

struct UpdateCheckResult {
    bool updateAvailable = false;
};

// The start-up's update-check hook: this build has no update feed of its own to ask.
class UpdateService {
public:
    static UpdateService& instance();

    QCoro::Task<> initialize();
    QCoro::Task<UpdateCheckResult> check();
};

} // namespace tavlimo
