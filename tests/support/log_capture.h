#pragma once

#include "app/core/utils/logger.h"

#include <QStringList>

#include <vector>

namespace tavlimo::test {

// Records every log record published while it lives; lets tests assert on the texts the
// services log (and on what they must never log).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogRecord>& records() const { return records_; }
    QStringList messages() const;
    QStringList messages(LogLevel level) const;
    bool contains(const QString& fragment) const;
    bool contains(LogLevel level, const QString& fragment) const;
    int count(const QString& fragment) const;
    // True when any message, logger name or error contains `secret`.
    bool mentions(const QString& secret) const;
    void clear() { records_.clear(); }

private:
    int handle_ = 0;
    LogLevel previousLevel_;
    std::vector<LogRecord> records_;
};

} // namespace tavlimo::test
