/*
 * Reads and sets the log-in item through host calls that all pass through ask, which turns a
 * failed call into a printed line and false. applyDefault builds on the other methods and uses a
 * stored preference to remember that the default was already applied.
 */
#include "app/core/services/launch_at_startup_service.h"

#include "app/core/services/host_channel_call.h"
#include "app/core/utils/debug_print.h"
#include "app/core/platform/app_binding.h"
#include "app/core/utils/async.h"

#include <stdexcept>

namespace tavlimo {

LaunchAtStartupService& LaunchAtStartupService::instance()
{
    static LaunchAtStartupService service(hostMessenger(), PreferenceStore::instance());
    return service;
}

LaunchAtStartupService::LaunchAtStartupService(runtime::BinaryMessenger* messenger, PreferenceStore& preferences)
    : messenger_(messenger), preferences_(preferences)
{
}

QCoro::Task<bool> LaunchAtStartupService::ask(QString method, QString failurePrefix, QVariant arguments)
{
    const HostBoolAnswer answer =
        co_await HostChannelCall::askBool(messenger_, QString::fromLatin1(channelName), method, arguments);
    if (answer.failed)
        debugPrint(failurePrefix + answer.error);
    co_return answer.value;
}

QCoro::Task<bool> LaunchAtStartupService::isSupported()
{
    return ask(QStringLiteral("isSupported"), QStringLiteral("查询开机自启动支持情况失败: "));
}

QCoro::Task<bool> LaunchAtStartupService::isEnabled()
{
    return ask(QStringLiteral("isEnabled"), QStringLiteral("查询开机自启动状态失败: "));
}

QCoro::Task<bool> LaunchAtStartupService::setEnabled(bool enabled)
{
    // This answer is dropped: the state is queried again, so the caller learns what the host now
    // reports rather than whether the request was accepted.
    co_await ask(QStringLiteral("setEnabled"), QStringLiteral("设置开机自启动失败: "), QVariant(enabled));
    const bool state = co_await isEnabled();
    co_return state;
}

QCoro::Task<> LaunchAtStartupService::applyDefault()
{
    const bool supported = co_await isSupported();
    // Returning without writing the flag leaves the default open for a later run, which also
    // covers a support query that failed and so answered false.
    if (!supported)
        co_return;
    try {
        if (preferences_.getBool(QString::fromLatin1(defaultAppliedKey)).value_or(false))
            co_return;
        // The flag is written after the attempt, whatever state it reports, so a user who switches
        // the item off later is not overruled.
        co_await setEnabled(true);
        if (!preferences_.setBool(QString::fromLatin1(defaultAppliedKey), true))
            throw std::runtime_error("the preference store refused to keep launch_at_startup_default_applied");
    } catch (...) {
        debugPrint(QStringLiteral("应用开机自启动默认值失败: ") + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
