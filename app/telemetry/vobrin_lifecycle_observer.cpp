/*
 * Maps application lifecycle states to the heartbeat manager: hidden or paused pauses the
 * heartbeats, resumed resumes them and detached stops them.
 */
#include "app/telemetry/vobrin_lifecycle_observer.h"

#include "app/core/utils/async.h"
#include "app/telemetry/heartbeat_manager.h"

namespace tavlimo::telemetry {

void VobrinLifecycleObserver::didChangeAppLifecycleState(runtime::AppLifecycleState state)
{
    using runtime::AppLifecycleState;
    switch (state) {
    case AppLifecycleState::Detached:
        heartbeats_.stop();
        break;
    case AppLifecycleState::Resumed:
        // resume is a coroutine and this callback cannot await it, so it runs detached, with a
        // logger and message for failures.
        startDetached(heartbeats_.resume(), Logger(QStringLiteral("VobrinLifecycleObserver")),
                      QStringLiteral("Resuming the heartbeats failed: "));
        break;
    case AppLifecycleState::Inactive:
        // A system dialog holding the focus is still use of the application.
        break;
    case AppLifecycleState::Hidden:
    case AppLifecycleState::Paused:
        heartbeats_.pause();
        break;
    }
}

} // namespace tavlimo::telemetry
