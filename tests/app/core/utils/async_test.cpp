/*
 * Drives small coroutines through the mutexes, the detached-task helper and the worker helper.
 * Timed ones move only when a test advances the virtual clock, while the others are run to their
 * end by QCoro::waitFor.
 */
#include "app/core/utils/async.h"
#include "app/core/utils/async_mutex.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace tavlimo;
using namespace std::chrono_literals;

namespace {

// Records id on entry and -id on exit with a suspension between, so two overlapping holders would
// show as 1, 2, -1 instead of 1, -1, 2.
QCoro::Task<> critical(AsyncMutex& mutex, Clock& clock, std::vector<int>& trace, int id)
{
    auto guard = co_await mutex.lock();
    trace.push_back(id);
    co_await clock.sleep(10ms);
    trace.push_back(-id);
}

QCoro::Task<> failing(Clock& clock)
{
    co_await clock.sleep(5ms);
    throw std::runtime_error("boom");
}

QCoro::Task<int> awaitWorker(QThread** worker)
{
    const int result = co_await runInWorker([worker] {
        *worker = QThread::currentThread();
        return 42;
    });
    co_return result;
}

QCoro::Task<int> nested(ReentrantAsyncMutex& mutex)
{
    auto outer = co_await mutex.lock();
    // Passing the outer guard marks this as the holder's own second lock. The depth is read while
    // both guards live, giving 2, and falls to 0 once they are destroyed.
    auto inner = co_await mutex.lock(&outer);
    co_return mutex.depth();
}

} // namespace

TEST(AsyncMutex, SerialisesCriticalSectionsInArrivalOrder)
{
    test::VirtualClock clock;
    AsyncMutex mutex;
    std::vector<int> trace;
    auto a = critical(mutex, clock, trace, 1);
    auto b = critical(mutex, clock, trace, 2);
    auto c = critical(mutex, clock, trace, 3);
    // Three turns of 10 ms need 30 ms, so this one step must also wake the sleeps that begin
    // during it.
    clock.advance(100ms);
    EXPECT_EQ(trace, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutex, ReentrantLockNestsForItsHolderOnly)
{
    ReentrantAsyncMutex mutex;
    EXPECT_EQ(QCoro::waitFor(nested(mutex)), 2);
    EXPECT_EQ(mutex.depth(), 0);
}

TEST(StartDetached, LogsTheFailureWithItsPrefix)
{
    test::LogCapture capture;
    test::VirtualClock clock;
    startDetached(failing(clock), Logger(QStringLiteral("Test")), QStringLiteral("任务失败: "));
    // The task is still inside its 5 ms sleep and has not thrown yet.
    EXPECT_FALSE(capture.contains(QStringLiteral("任务失败")));
    clock.advance(10ms);
    EXPECT_TRUE(capture.contains(LogLevel::Warning, QStringLiteral("任务失败: boom")));
}

TEST(RunInWorker, ReturnsTheWorkersResultOnTheCallersThread)
{
    auto* caller = QThread::currentThread();
    QThread* worker = nullptr;
    const int result = QCoro::waitFor(awaitWorker(&worker));
    EXPECT_EQ(result, 42);
    EXPECT_NE(worker, caller);
    EXPECT_EQ(QThread::currentThread(), caller);
}
