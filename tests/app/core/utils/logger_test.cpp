/*
 * Covers the printed form of a record and the hub's level filter. The printer is tested on a
 * hand-built record, the filter through a real Logger and the shared LogHub.
 */
#include "app/core/utils/logger.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

using namespace tavlimo;

TEST(RootLogPrinter, PrintsLevelLocalTimeAndMessageWithoutLoggerName)
{
    LogRecord record;
    record.level = LogLevel::Info;
    record.loggerName = QStringLiteral("MigrationService");
    record.message = QStringLiteral("Device name migration completed");
    record.time = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 12, 345), Qt::LocalTime);
    record.error = QStringLiteral("never printed");

    // These are the three digits after the milliseconds: 345 ms and 678 print as .345678, and 5 is
    // padded to .345005. At 0 they are left out, giving .345.
    record.microsecond = 678;
    EXPECT_EQ(RootLogPrinter::format(record),
              QStringLiteral("INFO: 2025-03-01 09:30:12.345678: Device name migration completed"));

    record.microsecond = 0;
    record.level = LogLevel::Severe;
    EXPECT_EQ(RootLogPrinter::format(record),
              QStringLiteral("SEVERE: 2025-03-01 09:30:12.345: Device name migration completed"));

    record.microsecond = 5;
    EXPECT_TRUE(RootLogPrinter::format(record).contains(QStringLiteral("12.345005:")));
}

TEST(Logger, HubDropsRecordsBelowItsLevel)
{
    test::LogCapture capture; // records everything
    // Set after the capture is created, since the capture starts out recording everything.
    LogHub::instance().setLevel(LogLevel::Warning);
    Logger logger(QStringLiteral("Quiet"));
    logger.info(QStringLiteral("dropped"));
    logger.warning(QStringLiteral("kept"), QStringLiteral("cause"));
    // An assertion that ends the test, because the lines below index the first record.
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].message, QStringLiteral("kept"));
    EXPECT_EQ(capture.records()[0].loggerName, QStringLiteral("Quiet"));
    EXPECT_EQ(capture.records()[0].error, QStringLiteral("cause"));
}
