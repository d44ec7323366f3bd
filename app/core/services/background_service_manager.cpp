#include "app/core/services/background_service_manager.h"

namespace tavlimo {

BackgroundServiceManager& BackgroundServiceManager::instance()
{
    static BackgroundServiceManager manager;
    return manager;
}

QCoro::Task<> BackgroundServiceManager::initialize()
{
    co_return;
}

QCoro::Task<> BackgroundServiceManager::stopBackgroundService()
{
    running_ = false;
    co_return;
}

} // namespace tavlimo
