/*
 * Counts down from 60 on a repeating one-second clock timer, signals each step and stops the timer
 * at zero.
 */
#include "app/features/account/code_countdown.h"

#include "app/core/utils/clock.h"

#include <chrono>

namespace tavlimo {

CodeCountdown::CodeCountdown(QObject* parent) : QObject(parent) {}

// Defined here because the header only forward-declares ClockTimer, and unique_ptr needs the full
// type to delete it.
CodeCountdown::~CodeCountdown() = default;

void CodeCountdown::start(Clock& clock)
{
    timer_.reset();
    remaining_ = startSeconds;
    emit changed();
    timer_ = clock.schedule(std::chrono::seconds(1), [this] { tick(); }, true);
}

void CodeCountdown::tick()
{
    remaining_ = std::max(0, remaining_ - 1);
    if (remaining_ == 0 && timer_)
        timer_->stop();
    emit changed();
}

} // namespace tavlimo
