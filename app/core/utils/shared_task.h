#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/timed_waiter.h"

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavlimo {

// One running operation that several callers await: each gets its outcome (the result, or the
// error rethrown). Once it has finished it stays finished; an owner that wants a fresh run when
// the next caller comes starts a new SharedTask (`isDone()` tells it when to).
template <typename T> class SharedTask {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;

        bool ready() const { return done; }
        void resumeWaiters()
        {
            auto waiting = std::move(waiters);
            waiters.clear();
            for (auto handle : waiting)
                handle.resume();
        }
    };

public:
    // Starts `task` at once (QCoro tasks run eagerly up to their first suspension).
    explicit SharedTask(QCoro::Task<T> task) : state_(std::make_shared<State>()) { drive(std::move(task), state_); }

    bool isDone() const { return state_->done; }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            T await_resume() const
            {
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return *state->value;
            }
        };
        return Awaiter { state_ };
    }

    // Resumes when the operation has finished or `limit` has passed on `clock`, whichever comes
    // first; true when it finished. The operation itself is never cancelled.
    QCoro::Task<bool> finishesWithin(Clock& clock, Clock::Duration limit) const
    {
        TimedWaiter<State> waiter(state_, clock, limit);
        const bool finished = co_await std::move(waiter);
        co_return finished;
    }

private:
    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value.emplace();
            } else {
                state->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        state->resumeWaiters();
    }

    std::shared_ptr<State> state_;
};

} // namespace tavlimo
