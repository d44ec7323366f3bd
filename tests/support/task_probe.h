#pragma once

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace tavlimo::test {

// Runs a task without blocking the test, so the test can move a virtual clock or a fake server
// while the task waits, and then look at how it ended.
template <typename T> class TaskProbe {
public:
    explicit TaskProbe(QCoro::Task<T> task)
        : state_(std::make_shared<State>())
    {
        watch(std::move(task), state_);
    }

    bool done() const { return state_->done; }
    const std::optional<T>& value() const { return state_->value; }
    // The value moved out, for results that cannot be copied.
    std::optional<T> takeValue() { return std::move(state_->value); }
    std::exception_ptr error() const { return state_->error; }

    // What the task's exception says, for failure messages; empty when it did not fail.
    std::string errorText() const
    {
        if (!state_->error)
            return {};
        try {
            std::rethrow_exception(state_->error);
        } catch (const std::exception& error) {
            return error.what();
        } catch (...) {
            return "unknown exception";
        }
    }

    // The exception the task ended with, as `Error`, or null.
    template <typename Error> std::optional<Error> errorAs() const
    {
        if (!state_->error)
            return std::nullopt;
        try {
            std::rethrow_exception(state_->error);
        } catch (const Error& error) {
            return error;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };

    static QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            T value = co_await std::move(task);
            state->value = std::move(value);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> state_;
};

} // namespace tavlimo::test
