/*
 * Logs that firewall setup is skipped on this platform and completes with false, changing nothing.
 */
#include "app/core/services/windows_firewall_service.h"

#include "app/core/utils/logger.h"

namespace tavlimo {

QCoro::Task<bool> WindowsFirewallService::initialize()
{
    static const Logger logger(QStringLiteral("WindowsFirewallService"));
    logger.info(QStringLiteral("非 Windows 平台，跳过防火墙服务初始化"));
    co_return false;
}

} // namespace tavlimo
