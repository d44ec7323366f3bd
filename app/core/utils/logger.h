#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace tavlimo {

enum class LogLevel { All = 0, Fine = 500, Info = 800, Warning = 900, Severe = 1000, Off = 2000 };

QString logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    QString loggerName;
    QString message;
    QDateTime time;
    qint64 microsecond = 0; // the sub-millisecond part of the record's time, 0..999
    QString error;          // an attached error text; never printed by the root printer
};

// The process-wide hub every named logger reports to. It holds the level below which records
// are dropped and the listeners that receive every record that passes.
class LogHub {
public:
    using Listener = std::function<void(const LogRecord&)>;

    static LogHub& instance();

    void setLevel(LogLevel level) { level_ = level; }
    LogLevel level() const { return level_; }

    // Returns a handle for removeListener.
    int addListener(Listener listener);
    void removeListener(int handle);

    void publish(const LogRecord& record);

private:
    LogLevel level_ = LogLevel::Info;
    int nextHandle_ = 1;
    std::vector<std::pair<int, Listener>> listeners_;
};

// A named logger, one per class. Records carry the name, but the root printer leaves it out.
class Logger {
public:
    explicit Logger(QString name) : name_(std::move(name)) {}

    const QString& name() const { return name_; }

    void log(LogLevel level, const QString& message, const QString& error = {}) const;
    void fine(const QString& message) const { log(LogLevel::Fine, message); }
    void info(const QString& message) const { log(LogLevel::Info, message); }
    void warning(const QString& message, const QString& error = {}) const { log(LogLevel::Warning, message, error); }
    void severe(const QString& message, const QString& error = {}) const { log(LogLevel::Severe, message, error); }

private:
    QString name_;
};

// Formats records as "LEVEL: yyyy-MM-dd HH:mm:ss.mmm[uuu]: message" for the debug output.
class RootLogPrinter {
public:
    static QString format(const LogRecord& record);
    // Sets the hub to record every level and prints each record to stderr.
    static void install();
};

} // namespace tavlimo
