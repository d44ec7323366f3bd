#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/timed_waiter.h"

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavlimo {

// A result that is set once, from outside, and that any number of owners await or chain on.
// Later completions are ignored. Copies share one state.
template <typename T> class OneShot {
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
        std::vector<std::function<void(const T&)>> listeners;

        bool ready() const { return value.has_value(); }
    };

public:
    OneShot() : state_(std::make_shared<State>()) {}

    bool isCompleted() const { return state_->value.has_value(); }
    const std::optional<T>& value() const { return state_->value; }

    // False when it was already complete.
    bool complete(T value)
    {
        if (state_->value)
            return false;
        state_->value.emplace(std::move(value));
        auto state = state_; // the last owner may go away while listeners run
        auto listeners = std::move(state->listeners);
        auto waiters = std::move(state->waiters);
        for (auto& listener : listeners)
            listener(*state->value);
        for (auto handle : waiters)
            handle.resume();
        return true;
    }

    // Runs `listener` with the value once it is set (at once when it is).
    void onCompleted(std::function<void(const T&)> listener)
    {
        if (state_->value)
            listener(*state_->value);
        else
            state_->listeners.push_back(std::move(listener));
    }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            T await_resume() const { return *state->value; }
        };
        return Awaiter{state_};
    }

    // The value, or none when `limit` passed on `clock` first; the result itself stays pending.
    QCoro::Task<std::optional<T>> within(Clock& clock, Clock::Duration limit) const
    {
        const auto state = state_;
        TimedWaiter<State> waiter(state, clock, limit);
        const bool completed = co_await std::move(waiter);
        if (!completed)
            co_return std::nullopt;
        // A copy: QCoro moves from whatever lvalue is returned, and the value is every owner's.
        co_return std::optional<T>(state->value);
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace tavlimo
