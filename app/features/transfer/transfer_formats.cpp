/*
 * Turns file names, byte counts, rates, durations and times into the short texts and icon names of
 * the chat. The functions keep no state and work only from their arguments. Decisions by file type
 * go through hasExtension(), while sizes and speeds step up in units of 1024 and share the
 * rounding helpers.
 */
#include "app/features/transfer/transfer_formats.h"

#include "app/l10n/app_localizations.h"

#include <QFileInfo>
#include <QStringList>

#include <cmath>

namespace tavlimo::transfer_format {

namespace {

// The lower-cased extension with its dot, or empty.
QString dottedExtension(const QString& name)
{
    // suffix() takes what follows the last dot, without reading the disk: "Backup.tar.GZ" gives
    // ".gz", and "notes" or "notes." gives an empty string.
    const QString suffix = QFileInfo(name).suffix().toLower();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

bool hasExtension(const QString& name, std::initializer_list<const char*> extensions)
{
    // Only the name is lower-cased, so the candidates must be written in lower case with their
    // dot.
    const QString extension = dottedExtension(name);
    for (const char* candidate : extensions)
        if (extension == QLatin1String(candidate))
            return true;
    return false;
}

QString oneDecimal(double value) { return QString::number(value, 'f', 1); }

// std::round takes halves away from zero, so 2.5 becomes "3".
QString nearest(double value) { return QString::number(qint64(std::round(value))); }

} // namespace

bool isImageFileName(const QString& name)
{
    return hasExtension(name, {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"});
}

bool isVideoFileName(const QString& name) { return hasExtension(name, {".mp4", ".mov", ".avi", ".mkv", ".webm"}); }

QString speed(double bytesPerSecond)
{
    // The unit is chosen before rounding: 1023.6 stays in this branch and reads "1024 B/s".
    if (bytesPerSecond < 1024)
        return nearest(bytesPerSecond) + QStringLiteral(" B/s");
    if (bytesPerSecond >= 1048576)
        return oneDecimal(bytesPerSecond / 1048576) + QStringLiteral(" MB/s");
    return oneDecimal(bytesPerSecond / 1024) + QStringLiteral(" KB/s");
}

QString remainingTime(double seconds)
{
    // NaN and infinity must stop here, because converting them to qint64 below would be undefined.
    if (!std::isfinite(seconds) || seconds <= 0)
        return {};
    if (seconds < 60)
        return nearest(seconds) + QLatin1Char('s');
    // Seconds are dropped from an hour on: 3720 gives 1 hour and a rest of 120, shown as "1h 2m".
    if (seconds >= 3600)
        return QString::number(qint64(std::floor(seconds / 3600))) + QStringLiteral("h ")
               + nearest(std::fmod(seconds, 3600) / 60) + QLatin1Char('m');
    return QString::number(qint64(std::floor(seconds / 60))) + QStringLiteral("m ") + nearest(std::fmod(seconds, 60))
           + QLatin1Char('s');
}

QString infoSize(qint64 bytes)
{
    if (bytes <= 1023)
        return QString::number(bytes) + QStringLiteral(" B");
    // The limit applies to the exact byte count: 1048575 still reads "1024.0 KB", and 1048576
    // reads "1.0 MB".
    if (bytes > 1048575)
        return oneDecimal(double(bytes) / 1048576) + QStringLiteral(" MB");
    return oneDecimal(double(bytes) / 1024) + QStringLiteral(" KB");
}

// The extension lists do not overlap, so the order of the checks does not matter. Images and
// videos have no entry and get "doc_plain".
QString typeIcon(const QString& fileName)
{
    if (hasExtension(fileName, {".doc", ".docx", ".pages"}))
        return QStringLiteral("document");
    if (hasExtension(fileName, {".xls", ".xlsx", ".numbers"}))
        return QStringLiteral("table");
    if (hasExtension(fileName, {".pdf"}))
        return QStringLiteral("doc_richtext");
    if (hasExtension(fileName, {".zip", ".rar", ".7z", ".tar", ".gz"}))
        return QStringLiteral("archive_box");
    if (hasExtension(fileName, {".app", ".exe", ".apk"}))
        return QStringLiteral("app_badge");
    return QStringLiteral("doc_plain");
}

QString timeLabel(const QDateTime& time, const QDateTime& now, const AppLocalizations& texts)
{
    // Both times become local first, because the labels compare calendar days and not elapsed
    // hours: at 00:05 a message from 23:59 already belongs to yesterday.
    const QDateTime local = time.toLocalTime();
    const QDateTime current = now.toLocalTime();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == current.date())
        return texts.today() + QLatin1Char(' ') + clock;
    if (local.date() == current.addSecs(-86400).date())
        return texts.yesterday() + QLatin1Char(' ') + clock;
    return QString::number(local.date().year()) + local.toString(QStringLiteral("-MM-dd ")) + clock;
}

} // namespace tavlimo::transfer_format
