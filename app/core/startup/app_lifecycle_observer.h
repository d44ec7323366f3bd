#pragma once

#include "app/core/platform/app_binding.h"
#include "app/core/utils/logger.h"

#include <QCoroTask>

#include <functional>

namespace tavlimo {

// Stops the background services when the application is about to end. Each piece tolerates
// repeats, so every road to the end may call it.
class BackgroundRelease {
public:
    using Step = std::function<QCoro::Task<>()>;

    // The production pieces: the background service manager, then the background transfer manager.
    static Step production();
    // Starts `release`, not awaited; a failure is logged through `logger` as a warning.
    static void start(const Logger& logger, Step release);
};

// Watches the application lifecycle for the whole process.
class AppLifecycleObserver final : public LifecycleObserver {
public:
    explicit AppLifecycleObserver(BackgroundRelease::Step release = BackgroundRelease::production())
        : release_(std::move(release))
    {
    }

    void didChangeAppLifecycleState(runtime::AppLifecycleState state) override;

private:
    Logger logger_{QStringLiteral("AppLifecycle")};
    BackgroundRelease::Step release_;
};

} // namespace tavlimo
