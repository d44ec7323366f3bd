#pragma once

#include <QCoroTask>

#include <exception>
#include <utility>

namespace tavlimo::test {

// QCoro::waitFor never returns when the awaited task throws; these run a task to its end and
// hand back what it threw (or null), so tests can assert on failures.
inline QCoro::Task<bool> runCapturing(QCoro::Task<> task, std::exception_ptr* failure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
    co_return true;
}

inline std::exception_ptr failureOf(QCoro::Task<> task)
{
    std::exception_ptr failure;
    QCoro::waitFor(runCapturing(std::move(task), &failure));
    return failure;
}

// Rethrows the failure of `task` on the caller's stack, for EXPECT_THROW.
inline void awaitOrThrow(QCoro::Task<> task)
{
    if (auto failure = failureOf(std::move(task)))
        std::rethrow_exception(failure);
}

} // namespace tavlimo::test
