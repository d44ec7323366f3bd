#include "app/core/services/web_server/replay_cache.h"

#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

using namespace tavlimo;

// A key accepted now is kept for at least eleven minutes and gone within sixteen (the purge runs
// every five); one whose envelope is stamped ahead is kept that much longer.
TEST(ReplayCache, KeysOutliveEveryEnvelopeThatCouldStillBeAccepted)
{
    test::VirtualClock clock;
    ReplayCache cache(clock);
    const QDateTime start = clock.now();
    ASSERT_TRUE(cache.acceptOnce(QStringLiteral("now"), start));
    ASSERT_TRUE(cache.acceptOnce(QStringLiteral("ahead"), start.addSecs(20 * 60)));
    EXPECT_FALSE(cache.acceptOnce(QStringLiteral("now"), start));

    clock.advance(std::chrono::minutes(10) + std::chrono::seconds(59));
    EXPECT_TRUE(cache.contains(QStringLiteral("now")));
    clock.advance(std::chrono::minutes(5) + std::chrono::seconds(1));
    EXPECT_FALSE(cache.contains(QStringLiteral("now")));
    EXPECT_TRUE(cache.contains(QStringLiteral("ahead")));
    clock.advance(std::chrono::minutes(20));
    EXPECT_FALSE(cache.contains(QStringLiteral("ahead")));

    cache.stop();
    ASSERT_TRUE(cache.acceptOnce(QStringLiteral("late"), clock.now()));
    clock.advance(std::chrono::hours(1));
    EXPECT_TRUE(cache.contains(QStringLiteral("late")));
}
