/*
 * Has the host set up the tray item and remembers success in initialized_, so repeated calls
 * return at once. initialize is the entry point and turns an exception from attempt into a logged
 * false.
 */
#include "app/core/services/macos_system_tray_service.h"

#include "app/core/services/host_channel_call.h"
#include "app/core/platform/app_binding.h"
#include "app/core/utils/async.h"

namespace tavlimo {

MacOSSystemTrayService& MacOSSystemTrayService::instance()
{
    static MacOSSystemTrayService service(hostMessenger(), Clock::system());
    return service;
}

MacOSSystemTrayService::MacOSSystemTrayService(runtime::BinaryMessenger* messenger, Clock& clock)
    : messenger_(messenger), clock_(clock)
{
}

QCoro::Task<bool> MacOSSystemTrayService::initialize()
{
    try {
        const bool done = co_await attempt();
        co_return done;
    } catch (...) {
        logger_.severe(QStringLiteral("❌ 系统托盘初始化严重异常: ") + describeException(std::current_exception()));
    }
    // Reached only through the handler above, since the normal path has already returned the
    // result.
    co_return false;
}

QCoro::Task<bool> MacOSSystemTrayService::attempt()
{
    if (initialized_) {
        logger_.info(QStringLiteral("系统托盘已经初始化，跳过重复初始化"));
        co_return true;
    }
    logger_.info(QStringLiteral("🔧 开始初始化 macOS 系统托盘..."));
    constexpr int attempts = 3;
    for (int i = 1; i <= attempts; ++i) {
        const HostBoolAnswer answer = co_await HostChannelCall::askBool(
            messenger_, QString::fromLatin1(channelName), QStringLiteral("setupSystemTray"));
        if (answer.failed) {
            initialized_ = false;
            logger_.warning(QStringLiteral("❌ 系统托盘初始化异常 (尝试 %1/3): ").arg(i) + answer.error);
            // The pause grows with the attempt number: 500 ms after the first failed call, 1000 ms
            // after the second, and none after the third, when no attempt follows.
            if (i < attempts)
                co_await clock_.sleep(std::chrono::milliseconds(i * 500));
            continue;
        }
        initialized_ = answer.value;
        if (answer.value) {
            logger_.info(QStringLiteral("✅ macOS 系统托盘初始化成功 (尝试 %1/3)").arg(i));
            co_return true;
        }
        // A host that answers false without an error is asked again immediately; the pause applies
        // to failed calls.
        logger_.warning(QStringLiteral("❌ macOS 系统托盘初始化失败 (尝试 %1/3)").arg(i));
    }
    co_return false;
}

} // namespace tavlimo
