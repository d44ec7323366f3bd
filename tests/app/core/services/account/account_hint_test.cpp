/*
 * Pins down the account hint: a short keyed digest of an hour number, written as hex. The tests
 * make hints from fixed keys and a fixed time with compute or current, then hand them back to
 * matches together with an optional epoch. hourOf links the two sides, because it turns
 * milliseconds into the hour that is hashed. With no clock or random input, the literal digests
 * stay reproducible.
 */
#include "app/core/services/account/account_hint.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

const QByteArray kAccount(32, '\x11');
const QByteArray kOtherAccount(32, '\x12');
constexpr qint64 kHour = 480000;
// Lies 1234 ms into hour 480000, so current() has to round down to reach the same digest as the
// start of that hour.
constexpr qint64 kNow = kHour * AccountHint::kHourMs + 1234;

TEST(AccountHintTest, IsTheKeyedDigestOfTheHourAndDiffersPerKey)
{
    // HMAC-SHA256(hint key, "480000"), first 8 bytes, computed independently.
    EXPECT_EQ(AccountHint::compute(kAccount, kHour), QStringLiteral("c74e4f85221eaff3"));
    // Hours before 1970 are valid input and have a fixed digest as well.
    EXPECT_EQ(AccountHint::compute(kAccount, -1), QStringLiteral("97ffd92b13808fdc"));
    EXPECT_EQ(AccountHint::current(kAccount, kNow), AccountHint::current(kAccount, kHour * AccountHint::kHourMs));
    EXPECT_NE(AccountHint::current(kOtherAccount, kNow), AccountHint::current(kAccount, kNow));
}

TEST(AccountHintTest, AFullHourBelongsToTheNewHourAndTimesBeforeTheEpochRoundDown)
{
    EXPECT_EQ(AccountHint::hourOf(kHour * AccountHint::kHourMs), kHour);
    EXPECT_EQ(AccountHint::hourOf(kHour * AccountHint::kHourMs - 1), kHour - 1);
    EXPECT_EQ(AccountHint::hourOf(-1), -1);
    // Hour -1 covers -kHourMs up to -1 ms, both ends included. Division that truncates toward zero
    // would put -1 ms into hour 0.
    EXPECT_EQ(AccountHint::hourOf(-AccountHint::kHourMs), -1);
    EXPECT_EQ(AccountHint::hourOf(-AccountHint::kHourMs - 1), -2);
}

TEST(AccountHintTest, MatchesTheNeighbouringHoursAndTheEpochOnlyGates)
{
    struct Case {
        const char* what;
        qint64 hintHour;
        std::optional<qint64> epoch;
        bool matches;
    };
    // The epoch is a second gate beside the digest: it has to lie within one hour of kNow, but
    // need not name the hour of the hint. So a hint for kHour + 1 passes with epoch kHour - 1,
    // while epoch kHour + 2 refuses even a current hint. In the last row, kHour minus the smallest
    // qint64 does not fit into a qint64, so a plain difference would overflow.
    const Case cases[] = {
        {"previous hour, no epoch", kHour - 1, std::nullopt, true},
        {"this hour, no epoch", kHour, std::nullopt, true},
        {"next hour, no epoch", kHour + 1, std::nullopt, true},
        {"two hours back", kHour - 2, std::nullopt, false},
        {"two hours ahead", kHour + 2, std::nullopt, false},
        {"epoch two ahead rules out a current hint", kHour, kHour + 2, false},
        {"epoch two back rules out a current hint", kHour, kHour - 2, false},
        {"epoch does not pick the candidate", kHour + 1, kHour - 1, true},
        {"epoch at the edge of the range", kHour, std::numeric_limits<qint64>::min(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountHint::matches(kAccount, AccountHint::compute(kAccount, c.hintHour), c.epoch, kNow), c.matches)
            << c.what;
}

TEST(AccountHintTest, OtherSpellingsAndOtherKeysDoNotMatch)
{
    const QString hint = AccountHint::current(kAccount, kNow);
    // The comparison is exact: upper-case hex, 15 of the 16 digits and an empty string are refused
    // even where key and hour are right.
    EXPECT_FALSE(AccountHint::matches(kAccount, hint.toUpper(), kHour, kNow));
    EXPECT_FALSE(AccountHint::matches(kAccount, hint.left(15), kHour, kNow));
    EXPECT_FALSE(AccountHint::matches(kAccount, QString(), std::nullopt, kNow));
    EXPECT_FALSE(AccountHint::matches(kOtherAccount, hint, kHour, kNow));
}

} // namespace
} // namespace tavlimo
