#pragma once

#include <QCoroTask>

#include <exception>
#include <utility>

namespace tavlimo::test {

namespace detail {
// QCoro keeps a task's own exception_ptr in the same variant as its result, so it travels boxed.
struct CapturedFailure {
    std::exception_ptr error;
};

template <typename T> QCoro::Task<CapturedFailure> captureFailure(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return CapturedFailure { std::current_exception() };
    }
    co_return CapturedFailure {};
}
} // namespace detail

// Drives `task` to its end and gives what it threw (null when it succeeded). QCoro 0.8's
// waitFor never returns for a task that ends in an exception, so tests of failures use this.
template <typename T> std::exception_ptr waitForFailure(QCoro::Task<T> task)
{
    return QCoro::waitFor(detail::captureFailure(std::move(task))).error;
}

// True when `task` ended by throwing an `Error`.
template <typename Error, typename T> bool waitForThrow(QCoro::Task<T> task)
{
    const std::exception_ptr failure = waitForFailure(std::move(task));
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace tavlimo::test
