// The chat's small texts: speed, remaining time, the information dialog's size, the type icons
// and the time labels, each as a table of the edges that matter.
#include "app/features/transfer/transfer_formats.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavlimo {
namespace {

using namespace transfer_format;

// Checks the functions that turn numbers, file names and times into the chat's short texts, mostly
// by running a table of inputs and expected texts through one function. Sizes and speeds change
// unit at 1024 and 1048576. The unit is chosen before rounding, so 1023.6 becomes 1024 B/s and not
// 1.0 KB/s, and 1048575 stays at 1024.0 KB/s.
TEST(TransferFormats, SpeedRoundsToWholeBytesThenOneDecimalOfKilobytesAndMegabytes)
{
    const std::pair<double, const char*> cases[] = {
        {0, "0 B/s"},           {1023.4, "1023 B/s"},      {1023.6, "1024 B/s"}, {1024, "1.0 KB/s"},
        {1048575, "1024.0 KB/s"}, {1048576, "1.0 MB/s"}, {1572864, "1.5 MB/s"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(speed(value), QString::fromUtf8(text)) << value;
}

TEST(TransferFormats, RemainingTimeIsSecondsThenMinutesAndSecondsThenHoursAndMinutes)
{
    // From an hour on the seconds are dropped: 3725 is 3600 plus 125, shown as 1h 2m. Zero,
    // negative, infinite and undefined values give an empty text, which lets a caller leave the
    // time out.
    const std::pair<double, const char*> cases[] = {
        {45.4, "45s"},   {59.4, "59s"},   {60, "1m 0s"},  {125, "2m 5s"},
        {3599, "59m 59s"}, {3600, "1h 0m"}, {3725, "1h 2m"}, {0, ""},
        {-3, ""},        {std::numeric_limits<double>::infinity(), ""}, {std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(remainingTime(value), QString::fromUtf8(text)) << value;
}

TEST(TransferFormats, TheInformationSizeChangesUnitAtTheKilobyteAndTheMegabyte)
{
    // The same edges as for the speed, with whole bytes: one byte below a megabyte still reads
    // 1024.0 KB.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(infoSize(value), QString::fromUtf8(text)) << value;
}

TEST(TransferFormats, KindsAndIconsFollowTheLowerCasedExtension)
{
    EXPECT_TRUE(isImageFileName(QStringLiteral("Photo.JPEG")));
    EXPECT_FALSE(isImageFileName(QStringLiteral("photo.heic")));
    EXPECT_TRUE(isVideoFileName(QStringLiteral("clip.WebM")));
    // Without a dot there is no extension, even when the whole name looks like one.
    EXPECT_FALSE(isVideoFileName(QStringLiteral("mp4")));
    // README has no extension and f.txt has one without an icon of its own; both fall back to
    // doc_plain.
    const std::pair<const char*, const char*> icons[] = {
        {"a.DOCX", "document"}, {"b.numbers", "table"}, {"c.pdf", "doc_richtext"}, {"d.tar.gz", "archive_box"},
        {"e.apk", "app_badge"}, {"README", "doc_plain"}, {"f.txt", "doc_plain"},
    };
    for (const auto& [name, icon] : icons)
        EXPECT_EQ(typeIcon(QString::fromUtf8(name)), QString::fromUtf8(icon)) << name;
}

TEST(TransferFormats, TimeLabelsSayTodayYesterdayOrTheDate)
{
    const AppLocalizations& texts = AppLocalizations::lookup(u"en");
    // Half past midnight on the first of a month. 23:59 is just 31 minutes earlier, yet it must
    // read Yesterday, so the label goes by the calendar day, across the month's end, and not by 24
    // hours.
    const QDateTime now(QDate(2025, 3, 1), QTime(0, 30), Qt::LocalTime);
    EXPECT_EQ(timeLabel(QDateTime(QDate(2025, 3, 1), QTime(0, 5), Qt::LocalTime), now, texts),
              QStringLiteral("Today 00:05"));
    EXPECT_EQ(timeLabel(QDateTime(QDate(2025, 2, 28), QTime(23, 59), Qt::LocalTime), now, texts),
              QStringLiteral("Yesterday 23:59"));
    EXPECT_EQ(timeLabel(QDateTime(QDate(2024, 3, 5), QTime(9, 7), Qt::LocalTime), now, texts),
              QStringLiteral("2024-03-05 09:07"));
    EXPECT_EQ(timeLabel(QDateTime(QDate(987, 1, 2), QTime(1, 2), Qt::LocalTime), now, texts),
              QStringLiteral("987-01-02 01:02"))
        << "the year is not padded";
}

} // namespace
} // namespace tavlimo
