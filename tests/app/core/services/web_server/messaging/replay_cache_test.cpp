#include "app/core/services/web_server/messaging/replay_cache.h"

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

// Keys a connection brings are charged to it until their envelopes are dispatched: it holds at
// most its share (its oldest go first), and what it still holds goes when it does. Confirmed keys
// stay for their whole window.
TEST(ReplayCache, AConnectionHoldsAtMostItsShareOfUnconfirmedKeysAndTakesThemAlong)
{
    test::VirtualClock clock;
    ReplayCache cache(clock);
    int stranger = 0;
    int peer = 0;
    for (int i = 0; i < ReplayCache::kProvisionalShare + 50; ++i)
        ASSERT_TRUE(cache.acceptOnce(QStringLiteral("s%1").arg(i), clock.now(), &stranger));
    EXPECT_EQ(cache.provisionalCount(&stranger), ReplayCache::kProvisionalShare);
    EXPECT_FALSE(cache.contains(QStringLiteral("s0")));
    EXPECT_TRUE(cache.contains(QStringLiteral("s50")));

    ASSERT_TRUE(cache.acceptOnce(QStringLiteral("p1"), clock.now(), &peer));
    ASSERT_TRUE(cache.acceptOnce(QStringLiteral("p2"), clock.now(), &peer));
    cache.confirm(QStringLiteral("p1"));
    EXPECT_EQ(cache.provisionalCount(&peer), 1);

    cache.forgetOwner(&stranger);
    cache.forgetOwner(&peer);
    EXPECT_EQ(cache.size(), 1);
    EXPECT_TRUE(cache.contains(QStringLiteral("p1")));
    EXPECT_FALSE(cache.acceptOnce(QStringLiteral("p1"), clock.now()));
    cache.stop();
}

// However many keys arrive, the table holds kMaxEntries and drops the oldest first; a stamp far
// ahead does not keep its key beyond the accepted skew.
TEST(ReplayCache, TheTableIsCappedOldestFirstAndFarStampsDoNotExtendAKey)
{
    test::VirtualClock clock;
    ReplayCache cache(clock);
    for (int i = 0; i < ReplayCache::kMaxEntries + 10; ++i)
        cache.acceptOnce(QStringLiteral("k%1").arg(i), clock.now());
    EXPECT_EQ(cache.size(), ReplayCache::kMaxEntries);
    EXPECT_FALSE(cache.contains(QStringLiteral("k9")));
    EXPECT_TRUE(cache.contains(QStringLiteral("k10")));

    cache.clear();
    cache.acceptOnce(QStringLiteral("year9999"), QDateTime(QDate(9999, 12, 31), QTime(23, 59)));
    clock.advance(std::chrono::minutes(ReplayCache::kMaxAheadMinutes + 1 + 16));
    EXPECT_FALSE(cache.contains(QStringLiteral("year9999")));
    cache.stop();
}
