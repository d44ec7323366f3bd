/*
 * Turns a byte count into short text, choosing the unit in steps of 1024 and keeping one decimal
 * above plain bytes.
 */
#include "app/core/services/file_service/file_size_format.h"

namespace tavlimo {

QString formatFileSize(qint64 bytes)
{
    constexpr double kKilo = 1024.0;
    constexpr qint64 kMega = 1024 * 1024;
    constexpr qint64 kGiga = 1024 * kMega;
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    // The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575 still gives "1024.0
    // KB".
    if (bytes < kMega)
        return QStringLiteral("%1 KB").arg(double(bytes) / kKilo, 0, 'f', 1);
    if (bytes >= kGiga)
        return QStringLiteral("%1 GB").arg(double(bytes) / double(kGiga), 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / double(kMega), 0, 'f', 1);
}

} // namespace tavlimo
