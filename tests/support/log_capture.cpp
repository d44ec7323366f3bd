/*
 * Collects log records by listening on the shared LogHub from construction to destruction. The
 * constructor saves the hub's level and opens it fully, and the destructor puts it back. The query
 * methods scan the collected records in order of arrival.
 */
#include "tests/support/log_capture.h"

namespace tavlimo::test {

LogCapture::LogCapture() : previousLevel_(LogHub::instance().level())
{
    LogHub::instance().setLevel(LogLevel::All);
    handle_ = LogHub::instance().addListener([this](const LogRecord& record) { records_.push_back(record); });
}

LogCapture::~LogCapture()
{
    // The listener captures this object, so it has to go before records_ is destroyed.
    LogHub::instance().removeListener(handle_);
    LogHub::instance().setLevel(previousLevel_);
}

QStringList LogCapture::messages() const
{
    QStringList list;
    for (const auto& record : records_)
        list << record.message;
    return list;
}

QStringList LogCapture::messages(LogLevel level) const
{
    QStringList list;
    for (const auto& record : records_)
        if (record.level == level)
            list << record.message;
    return list;
}

bool LogCapture::contains(const QString& fragment) const { return count(fragment) > 0; }

// Level and fragment must match on the same record.
bool LogCapture::contains(LogLevel level, const QString& fragment) const
{
    for (const auto& record : records_)
        if (record.level == level && record.message.contains(fragment))
            return true;
    return false;
}

// Counts records, not occurrences: a message holding the fragment twice adds 1.
int LogCapture::count(const QString& fragment) const
{
    int n = 0;
    for (const auto& record : records_)
        if (record.message.contains(fragment))
            ++n;
    return n;
}

bool LogCapture::mentions(const QString& secret) const
{
    for (const auto& record : records_)
        if (record.message.contains(secret) || record.error.contains(secret) || record.loggerName.contains(secret))
            return true;
    return false;
}

} // namespace tavlimo::test
