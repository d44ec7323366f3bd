/*
 * Answers from the name alone, without looking at the file. The three public questions first cut
 * the name down to a lower-cased extension; the media type then comes from a hash built once,
 * while the image and video answers come from two short lists of their own. The hash and the lists
 * are not linked, so a new extension has to be entered in each place where it should count. An
 * extension found nowhere gets the default type and answers false to both other questions.
 */
#include "app/core/utils/file_tools.h"

#include <QHash>

#include <initializer_list>
#include <utility>

namespace tavlimo {

namespace {

// One row of the table as it is written: a media type and the extensions that map to it. The
// initializer_list does not own its array, which lives only as long as the row that was
// brace-initialised with it, so a row must not be copied out of the function that declares it.
struct MediaTypeRow {
    QString mediaType;
    std::initializer_list<const char*> extensions;
};

// Turns the rows, which are grouped by media type for reading, into a hash keyed by extension, so
// a lookup takes one hash access instead of a walk through the rows. The reference returned stays
// valid until static objects are destroyed.
const QHash<QString, QString>& mediaTypes()
{
    // The lambda runs on the first call only. C++ makes other threads wait for that
    // initialisation, and the table is const afterwards, so concurrent lookups need no lock.
    static const QHash<QString, QString> table = [] {
        // Extensions are written without the dot and in lower case, because extensionOf() delivers
        // them that way; an entry such as "JPG" would not be found.
        const MediaTypeRow rows[] = {
            { QStringLiteral("text/html"), { "html", "htm" } },
            { QStringLiteral("text/css"), { "css" } },
            { QStringLiteral("application/javascript"), { "js" } },
            { QStringLiteral("application/json"), { "json" } },
            { QStringLiteral("application/xml"), { "xml" } },
            { QStringLiteral("text/plain"), { "txt", "text" } },
            { QStringLiteral("text/csv"), { "csv" } },
            { QStringLiteral("text/markdown"), { "md" } },
            { QStringLiteral("image/png"), { "png" } },
            { QStringLiteral("image/jpeg"), { "jpg", "jpeg" } },
            { QStringLiteral("image/gif"), { "gif" } },
            { QStringLiteral("image/x-icon"), { "ico" } },
            { QStringLiteral("image/svg+xml"), { "svg" } },
            { QStringLiteral("image/webp"), { "webp" } },
            { QStringLiteral("image/bmp"), { "bmp" } },
            { QStringLiteral("image/tiff"), { "tiff", "tif" } },
            { QStringLiteral("audio/mpeg"), { "mp3" } },
            { QStringLiteral("audio/wav"), { "wav" } },
            { QStringLiteral("audio/ogg"), { "ogg" } },
            { QStringLiteral("audio/mp4"), { "m4a" } },
            { QStringLiteral("audio/aac"), { "aac" } },
            { QStringLiteral("audio/flac"), { "flac" } },
            { QStringLiteral("audio/x-ms-wma"), { "wma" } },
            { QStringLiteral("audio/midi"), { "midi", "mid" } },
            { QStringLiteral("video/mp4"), { "mp4" } },
            { QStringLiteral("video/webm"), { "webm" } },
            { QStringLiteral("video/x-msvideo"), { "avi" } },
            { QStringLiteral("video/quicktime"), { "mov" } },
            { QStringLiteral("video/x-matroska"), { "mkv" } },
            { QStringLiteral("video/x-flv"), { "flv" } },
            { QStringLiteral("video/3gpp"), { "3gp" } },
            { QStringLiteral("video/x-ms-wmv"), { "wmv" } },
            { QStringLiteral("video/x-m4v"), { "m4v" } },
            { QStringLiteral("video/mpeg"), { "mpg", "mpeg" } },
            { QStringLiteral("application/pdf"), { "pdf" } },
            { QStringLiteral("application/msword"), { "doc" } },
            { QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"), { "docx" } },
            { QStringLiteral("application/vnd.ms-excel"), { "xls" } },
            { QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"), { "xlsx" } },
            { QStringLiteral("application/vnd.ms-powerpoint"), { "ppt" } },
            { QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"), { "pptx" } },
            { QStringLiteral("application/zip"), { "zip" } },
            { QStringLiteral("application/x-rar-compressed"), { "rar" } },
            { QStringLiteral("application/x-7z-compressed"), { "7z" } },
            { QStringLiteral("application/x-tar"), { "tar" } },
            { QStringLiteral("application/gzip"), { "gz", "gzip" } },
            { QStringLiteral("application/x-bzip2"), { "bz2" } },
            { QStringLiteral("application/x-xz"), { "xz" } },
            { QStringLiteral("application/vnd.ms-cab-compressed"), { "cab" } },
            { QStringLiteral("font/ttf"), { "ttf" } },
            { QStringLiteral("font/otf"), { "otf" } },
            { QStringLiteral("font/woff"), { "woff" } },
            { QStringLiteral("font/woff2"), { "woff2" } },
            { QStringLiteral("text/x-java-source"), { "java" } },
            { QStringLiteral("text/x-python"), { "py" } },
            { QStringLiteral("text/x-c"), { "c" } },
            { QStringLiteral("text/x-c++"), { "cpp", "cc" } },
            { QStringLiteral("text/x-c++hdr"), { "h", "hpp" } },
            { QStringLiteral("text/x-csharp"), { "cs" } },
            { QStringLiteral("application/x-php"), { "php" } },
            { QStringLiteral("text/x-ruby"), { "rb" } },
            { QStringLiteral("text/x-go"), { "go" } },
            { QStringLiteral("text/x-dart"), { "dart" } },
            { QStringLiteral("text/x-swift"), { "swift" } },
            { QStringLiteral("text/x-kotlin"), { "kt", "kts" } },
            { QStringLiteral("application/sql"), { "sql" } },
            { QStringLiteral("text/yaml"), { "yaml", "yml" } },
            { QStringLiteral("application/toml"), { "toml" } },
            { QStringLiteral("application/typescript"), { "ts" } },
            { QStringLiteral("text/jsx"), { "jsx" } },
            { QStringLiteral("text/tsx"), { "tsx" } },
            { QStringLiteral("application/x-sh"), { "sh" } },
            { QStringLiteral("application/x-msdownload"), { "bat", "cmd" } },
            { QStringLiteral("application/x-powershell"), { "ps1" } },
            { QStringLiteral("application/x-sqlite3"), { "db", "sqlite", "sqlite3" } },
            { QStringLiteral("application/x-msaccess"), { "mdb" } },
            { QStringLiteral("application/epub+zip"), { "epub" } },
            { QStringLiteral("application/x-mobipocket-ebook"), { "mobi" } },
            { QStringLiteral("application/vnd.amazon.ebook"), { "azw", "azw3" } },
            { QStringLiteral("image/vnd.adobe.photoshop"), { "psd" } },
            { QStringLiteral("application/postscript"), { "ai", "eps" } },
            { QStringLiteral("application/octet-stream"), { "sketch", "fbx", "reality", "ipa", "msu" } },
            { QStringLiteral("application/x-figma"), { "fig" } },
            { QStringLiteral("application/vnd.adobe.xd"), { "xd" } },
            { QStringLiteral("model/obj"), { "obj" } },
            { QStringLiteral("model/stl"), { "stl" } },
            { QStringLiteral("model/gltf+json"), { "glb", "gltf" } },
            { QStringLiteral("model/vnd.collada+xml"), { "dae" } },
            { QStringLiteral("image/vnd.dwg"), { "dwg" } },
            { QStringLiteral("image/vnd.dxf"), { "dxf" } },
            { QStringLiteral("model/vnd.usdz+zip"), { "usdz" } },
            { QStringLiteral("application/x-ofx"), { "ofx" } },
            { QStringLiteral("application/vnd.intu.qfx"), { "qfx" } },
            { QStringLiteral("application/vnd.google-earth.kml+xml"), { "kml" } },
            { QStringLiteral("application/vnd.google-earth.kmz"), { "kmz" } },
            { QStringLiteral("application/gpx+xml"), { "gpx" } },
            { QStringLiteral("application/geo+json"), { "geojson" } },
            { QStringLiteral("application/x-shockwave-flash"), { "swf" } },
            { QStringLiteral("application/rtf"), { "rtf" } },
            { QStringLiteral("application/vnd.ms-fontobject"), { "eot" } },
            { QStringLiteral("application/vnd.android.package-archive"), { "apk" } },
            { QStringLiteral("application/vnd.microsoft.portable-executable"), { "exe" } },
            { QStringLiteral("application/x-msi"), { "msi" } },
            { QStringLiteral("application/x-apple-diskimage"), { "dmg" } },
            { QStringLiteral("application/x-iso9660-image"), { "iso" } },
            { QStringLiteral("application/java-archive"), { "jar" } },
            { QStringLiteral("application/vnd.debian.binary-package"), { "deb" } },
            { QStringLiteral("application/x-rpm"), { "rpm" } },
        };
        QHash<QString, QString> byExtension;
        // The row with "jpg" and "jpeg" becomes two entries with the same type. insert() replaces
        // an existing value, so an extension listed in two rows would take the type of the later
        // one.
        for (const auto& row : rows)
            for (const char* extension : row.extensions)
                byExtension.insert(QString::fromLatin1(extension), row.mediaType);
        return byExtension;
    }();
    return table;
}

// The comparison is exact, case included, so callers pass what extensionOf() returns. An empty
// extension equals none of the texts they list and gives false.
bool isOneOf(const QString& extension, std::initializer_list<const char*> extensions)
{
    for (const char* candidate : extensions)
        if (extension == QLatin1String(candidate))
            return true;
    return false;
}

} // namespace

QString FileTools::extensionOf(const QString& fileName)
{
    // Without a dot lastIndexOf gives -1, and adding 1 starts the cut at 0, so "README" yields
    // "readme". In "archive.tar.GZ" the last dot is at 11, and the cut from 12 yields "gz", not
    // "tar.gz". A name that ends in a dot yields an empty text.
    return fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
}

// A name without a dot is looked up whole, so a file called just "pdf" gets application/pdf. The
// default is also the listed type of some extensions, such as "ipa", so getting it does not tell
// whether the extension is in the table.
QString FileTools::getContentType(const QString& fileName)
{
    return mediaTypes().value(extensionOf(fileName), kDefaultContentType);
}

// Narrower than the video/ rows of the table: "clip.m4v" and "clip.mpeg" get a video type from
// getContentType() but answer false here.
bool FileTools::isVideo(const QString& fileName)
{
    return isOneOf(extensionOf(fileName), { "mp4", "webm", "avi", "mov", "mkv", "flv", "3gp", "wmv" });
}

// The image/ rows of the table go further than this list: ico, psd, dwg and dxf have image types
// but answer false here. Both spellings of JPEG and of TIFF are listed, since nothing maps one to
// the other.
bool FileTools::isImage(const QString& fileName)
{
    return isOneOf(extensionOf(fileName), { "jpg", "jpeg", "png", "gif", "webp", "bmp", "svg", "tiff", "tif" });
}

} // namespace tavlimo
