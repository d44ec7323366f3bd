/*
 * Starts the release of the background services when the lifecycle reaches Detached; other states
 * are only logged. The release runs detached, so the observer returns without waiting for it.
 */
#include "app/core/startup/app_lifecycle_observer.h"

#include "app/core/services/background_service_manager.h"
#include "app/core/services/background_transfer_manager.h"
#include "app/core/utils/async.h"

namespace tavlimo {

namespace {

// The transfer manager is disposed of only after the service has stopped; if stopping throws, that
// second step is skipped.
QCoro::Task<> releaseProduction()
{
    co_await BackgroundServiceManager::instance().stopBackgroundService();
    BackgroundTransferManager::instance().dispose();
}

} // namespace

BackgroundRelease::Step BackgroundRelease::production()
{
    return [] { return releaseProduction(); };
}

void BackgroundRelease::start(const Logger& logger, Step release)
{
    if (!release)
        return;
    startDetached(release(), logger, QStringLiteral("应用退出时清理资源失败: "));
}

void AppLifecycleObserver::didChangeAppLifecycleState(runtime::AppLifecycleState state)
{
    logger_.info(QStringLiteral("应用生命周期状态变化（全局监视）: ") + runtime::lifecycleStateText(state));
    if (state != runtime::AppLifecycleState::Detached)
        return;
    logger_.info(QStringLiteral("应用即将终止，执行全局资源清理"));
    BackgroundRelease::start(logger_, release_);
}

} // namespace tavlimo
