/*
 * Log records made while a LogBudgetScope is active are charged to its budget, and these tests
 * count what reaches the capture. The virtual clock stands still unless a test moves it, so the
 * number of refilled tokens is exact.
 */
#include "app/core/utils/log_budget.h"

#include "app/core/utils/logger.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

using namespace tavlimo;

// A source gets its burst, then its rate; the records it is refused are counted, announced once
// when the dry spell begins and summed up when it ends. Records outside its scope are free.
TEST(LogBudget, ASourceGetsItsBurstThenItsRateWithOneNoticePerDrySpell)
{
    test::VirtualClock clock;
    // A burst of 3, then 2 records a second. With the clock at rest, ten frames give 3 printed and
    // 7 dropped.
    LogBudget budget(clock, 3, 2, QStringLiteral("connection web_1"));
    const Logger logger(QStringLiteral("Peer"));
    test::LogCapture logs;
    {
        LogBudgetScope scope(&budget);
        for (int i = 0; i < 10; ++i)
            logger.info(QStringLiteral("frame %1").arg(i));
    }
    logger.info(QStringLiteral("outside"));
    EXPECT_EQ(logs.count(QStringLiteral("frame ")), 3);
    EXPECT_EQ(logs.count(QStringLiteral("Log lines caused by connection web_1 are suppressed for now")), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("outside")));
    EXPECT_EQ(budget.dropped(), 7);

    clock.advance(std::chrono::seconds(1)); // two more
    {
        // One second has refilled two tokens, which go to frames 10 and 11; the summary of the 7
        // dropped lines costs none. Frame 12 starts a new dry spell, so the capture, which still
        // holds the first notice, now counts two.
        LogBudgetScope scope(&budget);
        for (int i = 10; i < 14; ++i)
            logger.info(QStringLiteral("frame %1").arg(i));
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("7 log lines caused by connection web_1 were suppressed")));
    EXPECT_TRUE(logs.contains(QStringLiteral("frame 10")));
    EXPECT_TRUE(logs.contains(QStringLiteral("frame 11")));
    EXPECT_FALSE(logs.contains(QStringLiteral("frame 12")));
    EXPECT_EQ(logs.count(QStringLiteral("are suppressed for now")), 2);
}

TEST(LogBudget, ScopesNestAndAClockSetBackMintsNothing)
{
    test::VirtualClock clock;
    LogBudget outer(clock, 5, 1, QStringLiteral("outer"));
    LogBudget inner(clock, 1, 1, QStringLiteral("inner"));
    const Logger logger(QStringLiteral("Peer"));
    test::LogCapture logs;
    {
        LogBudgetScope a(&outer);
        {
            LogBudgetScope b(&inner);
            // The innermost budget alone pays. It holds one token, so the second record is refused
            // even though the outer budget still has tokens.
            logger.info(QStringLiteral("inner record"));
            logger.info(QStringLiteral("inner record"));
        }
        EXPECT_EQ(LogBudgetScope::current(), &outer);
        logger.info(QStringLiteral("outer record"));
    }
    EXPECT_EQ(LogBudgetScope::current(), nullptr);
    EXPECT_EQ(logs.count(QStringLiteral("inner record")), 1);
    EXPECT_EQ(logs.count(QStringLiteral("outer record")), 1);

    // The only token is taken first, so a success after the clock goes back an hour could come
    // only from a wrongly computed refill.
    TokenBucket bucket(clock, 1, 1);
    EXPECT_TRUE(bucket.take());
    clock.setNow(clock.now().addSecs(-3600));
    EXPECT_FALSE(bucket.take());
}
