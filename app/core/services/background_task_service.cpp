/*
 * Hands out one shared instance whose initialization finishes at once without doing any work.
 */
#include "app/core/services/background_task_service.h"

namespace tavlimo {

BackgroundTaskService& BackgroundTaskService::instance()
{
    static BackgroundTaskService service;
    return service;
}

QCoro::Task<> BackgroundTaskService::initialize()
{
    co_return;
}

} // namespace tavlimo
