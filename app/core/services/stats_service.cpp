#include "app/core/services/stats_service.h"

namespace tavlimo {

StatsService& StatsService::instance()
{
    static StatsService service;
    return service;
}

QCoro::Task<> StatsService::initialize()
{
    initialized_ = true;
    co_return;
}

void StatsService::trackConnectionVerifyFailed(std::optional<QString>, QString, std::optional<qint64>) {}
void StatsService::trackConnectionVerifySuccess(std::optional<QString>, bool) {}
void StatsService::trackReceiveText(qint64) {}
void StatsService::trackReceiveFile(qint64, std::optional<QString>) {}
void StatsService::trackSendFile(qint64, std::optional<QString>) {}

} // namespace tavlimo
