/*
 * Fits the socket total under the process's descriptor limit, leaving the other limits at their
 * defaults.
 */
#include "app/core/services/web_server/websocket/connection_limits.h"

#include "app/core/services/file_service/file_transfer_config.h"

#include <sys/resource.h>

#include <algorithm>

namespace tavlimo {

int ConnectionLimits::socketsWithin(qint64 descriptorLimit)
{
    const qint64 reserve = std::max<qint64>(64, descriptorLimit / 4) + FileTransferConfig::kMaxRunningReceives;
    // A limit of 1024 gives 768 less the receives, but the result is never under 16.
    return int(std::clamp<qint64>(descriptorLimit - reserve, 16, ConnectionLimits {}.socketsTotal));
}

ConnectionLimits ConnectionLimits::forThisProcess()
{
    ConnectionLimits limits;
    rlimit descriptors {};
    // Without a finite limit the default total stands.
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        limits.socketsTotal = socketsWithin(qint64(descriptors.rlim_cur));
    return limits;
}

} // namespace tavlimo
