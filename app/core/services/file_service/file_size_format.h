#pragma once

#include <QString>

namespace tavlimo {

// A byte count for log lines: "512 B", "1.5 KB", "23.0 MB", "1.0 GB".
QString formatFileSize(qint64 bytes);

} // namespace tavlimo
