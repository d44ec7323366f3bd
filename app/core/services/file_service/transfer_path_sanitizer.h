#pragma once

#include <QString>

namespace tavlimo {

// The gate between names that peers send and paths on this disk: transfer ids become folder
// names only when they have a harmless shape, and file names are cut down to a bounded base name.
class TransferPathSanitizer {
public:
    static inline const QString kFallbackName = QStringLiteral("unnamed_file");
    static constexpr qsizetype kMaxNameBytes = 239;

    static bool isValidTransferId(const QString& transferId);
    static QString sanitizeFileName(const QString& name);
    // True when `candidate` is `root` or lies beneath it.
    static bool isWithin(const QString& root, const QString& candidate);

private:
    static QString cutToSizeLimit(const QString& name);
};

} // namespace tavlimo
