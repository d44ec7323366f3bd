#pragma once

#include <QString>

namespace tavlimo {

// Classifies a file by the extension of its name: the media type served for it, and whether a
// browser should show it (images, videos) rather than save it.
class FileTools {
public:
    static inline const QString kDefaultContentType = QStringLiteral("application/octet-stream");

    static QString getContentType(const QString& fileName);
    static bool isVideo(const QString& fileName);
    static bool isImage(const QString& fileName);

private:
    // The text after the last "." (the whole name when it has no dot), lower-cased.
    static QString extensionOf(const QString& fileName);
};

} // namespace tavlimo
