#include "app/core/utils/one_shot.h"
#include "app/core/utils/shared_task.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <string>

#include <optional>

using namespace tavlimo;
using namespace std::chrono_literals;

namespace {

// What a timed wait gave, and whether it has given anything yet.
template <typename T> struct Outcome {
    std::optional<T> given;
    int resumptions = 0;
};

QCoro::Task<> waitWithin(OneShot<int> shot, Clock& clock, Outcome<std::optional<int>>& outcome)
{
    std::optional<int> value = co_await shot.within(clock, 100ms);
    outcome.given = value;
    ++outcome.resumptions;
}

QCoro::Task<> waitForText(OneShot<std::string> shot, Clock& clock, std::optional<std::string>& given)
{
    given = co_await shot.within(clock, 100ms);
}

QCoro::Task<> waitForFinish(SharedTask<int> task, Clock& clock, Outcome<bool>& outcome)
{
    const bool finished = co_await task.finishesWithin(clock, 100ms);
    outcome.given = finished;
    ++outcome.resumptions;
}

QCoro::Task<> awaitResult(SharedTask<int> task, Outcome<int>& outcome)
{
    const int value = co_await task;
    outcome.given = value;
    ++outcome.resumptions;
}

QCoro::Task<int> answerAfter(Clock& clock, Clock::Duration delay)
{
    co_await clock.sleep(delay);
    co_return 42;
}

} // namespace

// Both timed waits share one waiter: a result in time is given once and its timer goes; a result
// after the time-out no longer resumes the wait that gave up (it would resume a finished
// coroutine), while other waiters still get it.
TEST(TimedWaits, OneShotGivesAResultInTimeAndNoneAfterTheLimit)
{
    test::VirtualClock clock;
    struct Case {
        const char* label;
        std::optional<Clock::Duration> completeAfter; // none: completed before the wait starts
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"already complete", std::nullopt, 7},
        {"completed in time", 50ms, 7},
        {"completed too late", 150ms, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        OneShot<int> shot;
        if (!c.completeAfter)
            shot.complete(7);
        Outcome<std::optional<int>> outcome;
        auto waiting = waitWithin(shot, clock, outcome);
        if (c.completeAfter) {
            clock.advance(*c.completeAfter);
            EXPECT_TRUE(shot.complete(7));
        }
        clock.advance(200ms);
        EXPECT_EQ(outcome.resumptions, 1);
        ASSERT_TRUE(outcome.given);
        EXPECT_EQ(*outcome.given, c.expected);
        EXPECT_EQ(clock.pendingTimers(), 0);
        EXPECT_EQ(shot.value(), 7);
    }
}

// Every owner gets the whole value, however many waited: a wait that gave the stored value away
// would leave the next one an empty text.
TEST(TimedWaits, EveryWaiterOfAOneShotGetsItsValue)
{
    test::VirtualClock clock;
    OneShot<std::string> shot;
    std::optional<std::string> first, second, late;
    auto one = waitForText(shot, clock, first);
    auto two = waitForText(shot, clock, second);
    shot.complete(std::string(64, 'v'));
    auto three = waitForText(shot, clock, late);
    clock.advance(200ms);
    for (const auto* given : { &first, &second, &late }) {
        ASSERT_TRUE(*given);
        EXPECT_EQ(**given, std::string(64, 'v'));
    }
    EXPECT_EQ(shot.value(), std::string(64, 'v'));
}

TEST(TimedWaits, SharedTaskTellsWhetherItFinishedInTimeAndFinishesAnyway)
{
    for (const auto& [runsFor, finishedInTime] : {std::pair{50ms, true}, std::pair{150ms, false}}) {
        SCOPED_TRACE(runsFor.count());
        test::VirtualClock clock;
        SharedTask<int> task(answerAfter(clock, runsFor));
        Outcome<bool> timed;
        Outcome<int> plain;
        auto waiting = waitForFinish(task, clock, timed);
        auto awaiting = awaitResult(task, plain);
        clock.advance(100ms);
        EXPECT_EQ(timed.resumptions, 1);
        EXPECT_EQ(timed.given, finishedInTime);
        clock.advance(100ms);
        EXPECT_TRUE(task.isDone());
        EXPECT_EQ(timed.resumptions, 1);
        EXPECT_EQ(plain.given, 42);
        EXPECT_EQ(clock.pendingTimers(), 0);
    }
}
