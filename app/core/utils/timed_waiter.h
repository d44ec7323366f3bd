#pragma once

#include "app/core/utils/clock.h"

#include <algorithm>
#include <coroutine>
#include <memory>
#include <vector>

namespace tavlimo {

// Awaits a shared state that resumes its `waiters` once it is `ready()`, for at most `limit` on
// `clock`: true when the state became ready in time. A waiter whose time ran out leaves the
// state's list, so a later completion does not resume it a second time. The state is held for as
// long as the wait lasts, whoever else lets go of it.
template <typename State> class TimedWaiter {
public:
    TimedWaiter(std::shared_ptr<State> state, Clock& clock, Clock::Duration limit)
        : state_(std::move(state)), clock_(clock), limit_(limit)
    {
    }

    bool await_ready() const noexcept { return state_->ready(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        state_->waiters.push_back(handle);
        timer_ = clock_.schedule(limit_, [this, handle] {
            auto& waiters = state_->waiters;
            waiters.erase(std::remove(waiters.begin(), waiters.end(), handle), waiters.end());
            timedOut_ = true;
            handle.resume();
        });
    }
    bool await_resume()
    {
        if (timer_)
            timer_->stop();
        return !timedOut_;
    }

private:
    std::shared_ptr<State> state_;
    Clock& clock_;
    Clock::Duration limit_;
    std::unique_ptr<ClockTimer> timer_;
    bool timedOut_ = false;
};

} // namespace tavlimo
