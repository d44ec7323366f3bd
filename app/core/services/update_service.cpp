/*
 * Finishes both coroutines at once without any waiting, so a check yields the default result: no
 * update available.
 */
#include "app/core/services/update_service.h"

namespace tavlimo {

UpdateService& UpdateService::instance()
{
    static UpdateService service;
    return service;
}

QCoro::Task<> UpdateService::initialize()
{
    co_return;
}

QCoro::Task<UpdateCheckResult> UpdateService::check()
{
    co_return UpdateCheckResult{};
}

} // namespace tavlimo
