/*
 * Starts the release step only when a pop leaves no page below.
 */
#include "app/core/startup/app_navigator_observer.h"

namespace tavlimo {

void AppNavigatorObserver::didPop(bool pageBelow)
{
    if (pageBelow)
        return;
    logger_.info(QStringLiteral("检测到可能的应用退出事件，执行资源清理"));
    BackgroundRelease::start(logger_, release_);
}

} // namespace tavlimo
