/*
 * Writes and reads ISO-8601 text. parse() first checks the shape with one regular expression, then
 * lets QDate and QTime reject impossible values such as February 30, and last picks the zone; a
 * failure at any step gives nullopt.
 */
#include "app/core/utils/iso_time.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace tavlimo::iso_time {

QString formatLocal(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString formatUtc(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

std::optional<QDateTime> parse(const QString& text)
{
    // The zone group lies inside the optional time group, so a date with a zone but no time,
    // "2025-03-01Z", does not match.
    static const QRegularExpression pattern(QStringLiteral(
        "^([+-]?\\d{4,6})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?"
        "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;

    int msec = 0;
    const QString fraction = match.captured(7);
    // Padding and then cutting to three digits scales to milliseconds: "5" becomes 500 and "1239"
    // becomes 123.
    if (!fraction.isEmpty())
        msec = (fraction + QStringLiteral("00")).left(3).toInt();
    const int hour = match.captured(4).isEmpty() ? 0 : match.captured(4).toInt();
    const int minute = match.captured(5).isEmpty() ? 0 : match.captured(5).toInt();
    const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    const QTime time(hour, minute, second, msec);
    if (!time.isValid())
        return std::nullopt;

    const QString zone = match.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) == 0)
        return QDateTime(date, time, QTimeZone::utc());

    // For "-05:30" the digits are "0530", giving 5 and 30, hence -(18000 + 1800) = -19800 seconds.
    // The sign applies to the sum, so the minutes follow it too.
    const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
    QString digits = zone.mid(1);
    digits.remove(QLatin1Char(':'));
    const int offsetHours = digits.left(2).toInt();
    const int offsetMinutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    if (offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    return QDateTime(date, time, QTimeZone(sign * (offsetHours * 3600 + offsetMinutes * 60)));
}

} // namespace tavlimo::iso_time
