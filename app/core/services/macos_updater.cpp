/*
 * Passes an update check to the host and returns its bool answer. A failed call is logged and
 * reads as false, so the caller cannot tell it from a host that answered no.
 */
#include "app/core/services/macos_updater.h"

#include "app/core/services/host_channel_call.h"
#include "app/core/platform/app_binding.h"

namespace tavlimo {

MacosUpdater& MacosUpdater::instance()
{
    static MacosUpdater updater(hostMessenger());
    return updater;
}

QCoro::Task<bool> MacosUpdater::checkForUpdates()
{
    const HostBoolAnswer answer = co_await HostChannelCall::askBool(messenger_, QString::fromLatin1(channelName),
                                                                    QStringLiteral("checkForUpdates"));
    if (answer.failed)
        logger_.warning(QStringLiteral("Host updater check for updates failed: ") + answer.error);
    co_return answer.value;
}

} // namespace tavlimo
