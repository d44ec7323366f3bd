/*
 * Limits how often something may happen by counting fractional tokens, topped up from the clock
 * whenever the bucket is asked.
 */
#include "app/core/utils/token_bucket.h"

#include <algorithm>

namespace tavlimo {

TokenBucket::TokenBucket(Clock& clock, double capacity, double refillPerSecond)
    : clock_(clock)
    , capacity_(capacity)
    , refillPerMs_(refillPerSecond / 1000.0)
    , tokens_(capacity)
    , lastRefillMs_(clock.nowMs())
{
}

void TokenBucket::refill()
{
    const qint64 now = clock_.nowMs();
    // A clock set back must not mint uses.
    if (now > lastRefillMs_)
        tokens_ = std::min(capacity_, tokens_ + double(now - lastRefillMs_) * refillPerMs_);
    // Also moved back with the clock, so refilling resumes from the new time.
    lastRefillMs_ = now;
}

bool TokenBucket::take()
{
    refill();
    if (tokens_ < 1.0)
        return false;
    tokens_ -= 1.0;
    return true;
}

bool TokenBucket::isEmpty()
{
    refill();
    return tokens_ < 1.0;
}

} // namespace tavlimo
