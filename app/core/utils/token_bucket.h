#pragma once

#include "app/core/utils/clock.h"

#include <QtGlobal>

namespace tavlimo {

// A budget that refills with time: up to `capacity` uses at once, then `refillPerSecond` more
// each second. Time is read from the clock, so tests move it virtually.
class TokenBucket {
public:
    TokenBucket(Clock& clock, double capacity, double refillPerSecond);

    // Spends one use when one is left.
    bool take();
    bool isEmpty();

private:
    void refill();

    Clock& clock_;
    double capacity_;
    double refillPerMs_;
    double tokens_;
    qint64 lastRefillMs_;
};

} // namespace tavlimo
