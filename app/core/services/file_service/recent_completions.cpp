/*
 * Keeps the latest completion time per transfer id; recording sweeps out every expired entry,
 * while a lookup drops only the one it asked for.
 */
#include "app/core/services/file_service/recent_completions.h"

namespace tavlimo {

void RecentCompletions::record(const QString& transferId)
{
    const qint64 now = clock_.nowMs();
    completedAt_.insert(transferId, now);
    for (auto it = completedAt_.begin(); it != completedAt_.end();) {
        if (now - it.value() > kWindowMs)
            it = completedAt_.erase(it);
        else
            ++it;
    }
}

bool RecentCompletions::contains(const QString& transferId)
{
    const auto it = completedAt_.find(transferId);
    if (it == completedAt_.end())
        return false;
    // An age of exactly 300000 ms still counts, 300001 ms no longer does.
    if (clock_.nowMs() - it.value() <= kWindowMs)
        return true;
    completedAt_.erase(it);
    return false;
}

} // namespace tavlimo
