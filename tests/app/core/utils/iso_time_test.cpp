/*
 * Checks both directions between QDateTime and ISO 8601 text. Writing has one form for local time
 * and one for UTC; reading takes several spellings and gives an empty optional for text it
 * refuses.
 */
#include "app/core/utils/iso_time.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tavlimo;

TEST(IsoTime, WritesLocalWithoutZoneAndUtcWithZ)
{
    const QDateTime local(QDate(2025, 3, 1), QTime(9, 30, 12, 5), Qt::LocalTime);
    // Milliseconds are padded to three digits, so 5 is written as .005.
    EXPECT_EQ(iso_time::formatLocal(local), QStringLiteral("2025-03-01T09:30:12.005"));
    const QDateTime utc(QDate(2025, 3, 1), QTime(8, 0, 0, 0), QTimeZone::utc());
    EXPECT_EQ(iso_time::formatUtc(utc), QStringLiteral("2025-03-01T08:00:00.000Z"));
}

TEST(IsoTime, ReadsZoneDesignatorsInTheirZone)
{
    // Comparing instants in milliseconds since the epoch leaves out the zone each result carries.
    // For example, 03:30 at -04:30 is 08:00 UTC, and the digits of .123456 past the milliseconds
    // are dropped.
    const qint64 reference = QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0, 123), QTimeZone::utc()).toMSecsSinceEpoch();
    struct Case { const char* text; qint64 expected; };
    const Case cases[] = {
        {"2025-03-01T08:00:00.123Z", reference},
        {"2025-03-01T08:00:00.123456Z", reference},
        {"2025-03-01T09:00:00.123+01:00", reference},
        {"2025-03-01T09:00:00.123+0100", reference},
        {"2025-03-01T03:30:00.123-04:30", reference},
        {"2025-03-01 08:00:00.123z", reference},
    };
    for (const auto& c : cases) {
        const auto parsed = iso_time::parse(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->toMSecsSinceEpoch(), c.expected) << c.text;
    }
}

TEST(IsoTime, TextWithoutZoneIsLocalTime)
{
    const auto parsed = iso_time::parse(QStringLiteral("2025-03-01T09:30:12.345"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, QDateTime(QDate(2025, 3, 1), QTime(9, 30, 12, 345), Qt::LocalTime));
    const auto dateOnly = iso_time::parse(QStringLiteral("2025-03-01"));
    ASSERT_TRUE(dateOnly);
    // A date alone means local midnight, not midnight UTC.
    EXPECT_EQ(*dateOnly, QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::LocalTime));
}

TEST(IsoTime, RefusesMalformedText)
{
    // Well-formed digits are not enough: 30 February, hour 25 and an offset of 25 hours are
    // refused, as are text after the Z and a bare epoch number.
    for (const char* text : {"", "yesterday", "2025-13-01T00:00:00", "2025-02-30T00:00:00", "2025-03-01T25:00:00",
                             "2025-03-01T08:00:00+25:00", "2025-03-01T08:00:00Zjunk", "1741000000000"})
        EXPECT_FALSE(iso_time::parse(QString::fromLatin1(text)).has_value()) << text;
}
