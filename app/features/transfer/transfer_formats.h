#pragma once

#include <QDateTime>
#include <QString>

namespace tavlimo {

class AppLocalizations;

// The small texts and classifications of the transfer chat, by file name and number.
namespace transfer_format {

// ".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp" (any case).
bool isImageFileName(const QString& name);
// ".mp4", ".mov", ".avi", ".mkv", ".webm" (any case).
bool isVideoFileName(const QString& name);

// "1024 B/s", "1.0 KB/s", "1.5 MB/s".
QString speed(double bytesPerSecond);
// "45s", "2m 5s", "1h 2m"; empty for no time, an infinite one or none at all.
QString remainingTime(double seconds);
// The size in the file information dialog: "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
QString infoSize(qint64 bytes);
// The type icon of a finished file by its extension: document, table, rich text, archive,
// application, or a plain document.
QString typeIcon(const QString& fileName);

// The label under a bubble: "Today 09:07", "Yesterday 23:59" or "2024-03-05 09:07".
QString timeLabel(const QDateTime& time, const QDateTime& now, const AppLocalizations& texts);

} // namespace transfer_format
} // namespace tavlimo
