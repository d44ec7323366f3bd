/*
 * Refuses an envelope key seen before and keeps accepted ones in memory, while a repeating
 * 300-second timer has purge drop the old ones.
 */
#include "app/core/services/web_server/replay_cache.h"

#include <algorithm>

namespace tavlimo {

namespace {
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kRetainWholeMinutes = 10;
constexpr std::chrono::seconds kPurgeInterval{300};
} // namespace

ReplayCache::ReplayCache(Clock& clock) : clock_(clock)
{
    purgeTimer_ = clock_.schedule(kPurgeInterval, [this] { purge(); }, true);
}

ReplayCache::~ReplayCache() = default;

bool ReplayCache::acceptOnce(const QString& key, const QDateTime& envelopeTime)
{
    if (retainFromMs_.contains(key))
        return false;
    const qint64 nowMs = clock_.nowMs();
    // An envelope without a valid time counts from now.
    const qint64 envelopeMs = envelopeTime.isValid() ? envelopeTime.toMSecsSinceEpoch() : nowMs;
    retainFromMs_.insert(key, std::max(nowMs, envelopeMs));
    return true;
}

void ReplayCache::purge()
{
    const qint64 nowMs = clock_.nowMs();
    for (auto it = retainFromMs_.begin(); it != retainFromMs_.end();) {
        // Whole minutes: a key aged 10 min 59 s gives 10 and stays, one aged 11 min goes.
        if ((nowMs - it.value()) / kMinuteMs > kRetainWholeMinutes) {
            it = retainFromMs_.erase(it);
        } else {
            ++it;
        }
    }
}

void ReplayCache::stop()
{
    purgeTimer_.reset();
}

} // namespace tavlimo
