/*
 * Carries a record from a named logger to the registered listeners. Logger::log tests the hub's
 * level, then the thread's budget, and only then builds the record and hands it to
 * LogHub::publish, which calls the listeners in the order they were added. RootLogPrinter installs
 * one such listener, which writes to stderr.
 */
#include "app/core/utils/logger.h"

#include "app/core/utils/log_budget.h"

#include <chrono>
#include <cstdio>

namespace tavlimo {

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::All: return QStringLiteral("ALL");
    case LogLevel::Fine: return QStringLiteral("FINE");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warning: return QStringLiteral("WARNING");
    case LogLevel::Severe: return QStringLiteral("SEVERE");
    case LogLevel::Off: return QStringLiteral("OFF");
    }
    return QStringLiteral("INFO");
}

LogHub& LogHub::instance()
{
    static LogHub hub;
    return hub;
}

int LogHub::addListener(Listener listener)
{
    const int handle = nextHandle_++;
    listeners_.emplace_back(handle, std::move(listener));
    return handle;
}

void LogHub::removeListener(int handle)
{
    std::erase_if(listeners_, [handle](const auto& entry) { return entry.first == handle; });
}

void LogHub::publish(const LogRecord& record)
{
    // With the level at Info (800), a Fine record (500) stops here and a Warning (900) passes.
    // Tested again because publish can be called without going through Logger::log.
    if (static_cast<int>(record.level) < static_cast<int>(level_))
        return;
    // A listener may add or remove listeners while it runs.
    const auto snapshot = listeners_;
    for (const auto& [handle, listener] : snapshot)
        listener(record);
}

void Logger::log(LogLevel level, const QString& message, const QString& error) const
{
    // Dropped records cost nothing: a record's time is the dearest part of it.
    if (static_cast<int>(level) < static_cast<int>(LogHub::instance().level()))
        return;
    // Comes after the level test so that a record the level drops spends no token.
    if (LogBudget* budget = LogBudgetScope::current(); budget && !budget->admit())
        return;
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    LogRecord record;
    record.level = level;
    record.loggerName = name_;
    record.message = message;
    // In UTC: a local time would look up the time zone (a stat of /etc/localtime) for every
    // record; printers convert when they print.
    record.time = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC);
    // 1234567 microseconds split into 1234 ms in the time and 567 here.
    record.microsecond = micros % 1000;
    record.error = error;
    LogHub::instance().publish(record);
}

QString RootLogPrinter::format(const LogRecord& record)
{
    QString time = record.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Padded to three digits so that 7 after .234 reads .234007; a zero part is left out.
    if (record.microsecond != 0)
        time += QStringLiteral("%1").arg(record.microsecond, 3, 10, QLatin1Char('0'));
    return logLevelName(record.level) + QStringLiteral(": ") + time + QStringLiteral(": ") + record.message;
}

void RootLogPrinter::install()
{
    // Each call adds another listener, so a second call would print every record twice.
    LogHub::instance().setLevel(LogLevel::All);
    LogHub::instance().addListener([](const LogRecord& record) {
        const QByteArray line = format(record).toUtf8();
        std::fprintf(stderr, "%s\n", line.constData());
        std::fflush(stderr);
    });
}

} // namespace tavlimo
