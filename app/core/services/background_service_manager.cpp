/*
 * Logs one line on initialization and otherwise keeps no state, so stopping simply reports true
 * however often it is called.
 */
#include "app/core/services/background_service_manager.h"

namespace tavlimo {

BackgroundServiceManager& BackgroundServiceManager::instance()
{
    static BackgroundServiceManager manager;
    return manager;
}

QCoro::Task<> BackgroundServiceManager::initialize()
{
    logger_.info(QStringLiteral("初始化后台服务管理器"));
    co_return;
}

QCoro::Task<bool> BackgroundServiceManager::stopBackgroundService()
{
    co_return true;
}

} // namespace tavlimo
