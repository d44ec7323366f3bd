#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavlimo::iso_time {

// "2025-03-01T09:30:12.345" in local time, no zone designator.
QString formatLocal(const QDateTime& time);
// "2025-03-01T08:30:12.345Z".
QString formatUtc(const QDateTime& time);

// Reads ISO-8601 date-times as peers write them: "T" or a blank between date and time,
// seconds and fraction optional (up to 9 fraction digits, truncated to milliseconds), and an
// optional "Z" or "+HH:MM"/"+HHMM"/"+HH" offset. Text with a zone is read in that zone; text
// without one is local time. A date alone is local midnight. Anything else gives nullopt.
std::optional<QDateTime> parse(const QString& text);

} // namespace tavlimo::iso_time
