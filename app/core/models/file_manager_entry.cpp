/*
 * Describes a listed file: its kind by extension, its size and date as display text, and its JSON
 * form. The kind is not stored but worked out from the path through a lookup table each time it is
 * asked for. The JSON carries only the stored fields, and reading it back demands all of them and
 * checks the timestamp before a date is made from it.
 */
#include "app/core/models/file_manager_entry.h"

#include "app/core/models/record_json.h"

#include <QSet>

namespace tavlimo {

namespace {

constexpr const char* kRecord = "FileManagerEntry";
// The range a date-time can hold: 100,000,000 days either side of the epoch.
constexpr qint64 kMaxEpochMs = 8'640'000'000'000'000LL;

// Extensions are kept in lower case and without the dot, because the lookup compares them with
// lower-cased text that has no dot.
struct KindRow {
    FileType type;
    QSet<QString> extensions;
};

const std::vector<KindRow>& kindTable()
{
    // Built once, on first use, and shared by later calls. Rows are searched from the top, so an
    // extension entered in two rows would get the kind of the upper one.
    static const std::vector<KindRow> table {
        { FileType::image, { "jpg", "jpeg", "png", "gif", "webp", "bmp", "heic", "heif" } },
        { FileType::video, { "mp4", "avi", "mov", "wmv", "flv", "mkv", "webm" } },
        { FileType::audio, { "mp3", "wav", "ogg", "aac", "flac", "m4a" } },
        { FileType::document, { "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "md" } },
        { FileType::archive, { "zip", "rar", "7z", "tar", "gz", "bz2" } },
        { FileType::application, { "exe", "apk", "dmg", "app", "deb", "rpm" } },
    };
    return table;
}

} // namespace

QString memberName(FileType type)
{
    // There is no default case, so compilers can warn when a new kind is added without a name. The
    // empty text at the end is reached only by a value outside the enum.
    switch (type) {
    case FileType::image:
        return QStringLiteral("image");
    case FileType::video:
        return QStringLiteral("video");
    case FileType::audio:
        return QStringLiteral("audio");
    case FileType::document:
        return QStringLiteral("document");
    case FileType::archive:
        return QStringLiteral("archive");
    case FileType::application:
        return QStringLiteral("application");
    case FileType::other:
        return QStringLiteral("other");
    }
    return {};
}

QString logText(FileType type) { return QStringLiteral("FileType.") + memberName(type); }

FileType fileTypeForPath(const QString& path)
{
    const QString lower = path.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    // "Photo.JPG" gives "jpg" and so image, "backup.tar.gz" gives "gz" and so archive, and
    // "notes." gives an empty text and so other. A dot in a folder name counts too: "v1.2/readme"
    // gives "2/readme", which is in no row.
    const QString lastPiece = dot < 0 ? lower : lower.mid(dot + 1);
    for (const KindRow& row : kindTable()) {
        if (row.extensions.contains(lastPiece))
            return row.type;
    }
    return FileType::other;
}

FileManagerEntry::FileManagerEntry(
    QString id, QString name, QString path, qint64 size, QDateTime timestamp, bool isSent)
    : id_(std::move(id))
    , name_(std::move(name))
    , path_(std::move(path))
    , size_(size)
    , timestamp_(std::move(timestamp))
    , isSent_(isSent)
{
}

// 100 bytes are 0.0977 KB and show as "0.10 KB"; 1,572,864 bytes are 1536 KB, past the first
// limit, and show as "1.50 MB". The unit is chosen before rounding, and GB is the largest, so
// bigger sizes just get a larger number.
QString FileManagerEntry::formattedSize() const
{
    const auto twoDecimals = [](double value, const char* unit) {
        return QString::number(value, 'f', 2) + QLatin1Char(' ') + QLatin1String(unit);
    };
    const double kb = static_cast<double>(size_) / 1024.0;
    if (kb < 1024.0)
        return twoDecimals(kb, "KB");
    const double mb = kb / 1024.0;
    if (mb < 1024.0)
        return twoDecimals(mb, "MB");
    return twoDecimals(mb / 1024.0, "GB");
}

QString FileManagerEntry::formattedDate() const
{
    const QDateTime local = timestamp_.toLocalTime();
    // The year goes in as a plain number, so one past 9999, which the accepted timestamp range
    // allows, prints in full.
    return QStringLiteral("%1-%2").arg(local.date().year()).arg(local.toString(QStringLiteral("MM-dd HH:mm")));
}

Json FileManagerEntry::toJson() const
{
    Json map = Json::object();
    map["id"] = id_.toStdString();
    map["name"] = name_.toStdString();
    map["path"] = path_.toStdString();
    map["size"] = size_;
    // Epoch milliseconds name the same instant in any time zone, so an entry written in one zone
    // can be read in another; fromJson turns them back into local time.
    map["timestamp"] = timestamp_.toMSecsSinceEpoch();
    map["isSent"] = isSent_;
    return map;
}

FileManagerEntry FileManagerEntry::fromJson(const Json& map)
{
    using namespace record_json;
    requireObject(map, kRecord);
    QString id = requireString(map, "id", kRecord);
    QString name = requireString(map, "name", kRecord);
    QString path = requireString(map, "path", kRecord);
    const qint64 size = requireInteger(map, "size", kRecord);
    const qint64 timestampMs = requireInteger(map, "timestamp", kRecord);
    // Both end values are accepted. The check must precede the conversion below, which is given
    // only values in this range.
    if (timestampMs > kMaxEpochMs || timestampMs < -kMaxEpochMs)
        throw RecordFormatError(QStringLiteral("FileManagerEntry: \"timestamp\" is out of range"));
    return FileManagerEntry(std::move(id), std::move(name), std::move(path), size,
        QDateTime::fromMSecsSinceEpoch(timestampMs, Qt::LocalTime), requireBool(map, "isSent", kRecord));
}

} // namespace tavlimo
