#pragma once

#include "app/core/utils/json.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>

namespace tavlimo {

// The kind of a listed file, from its extension.
enum class FileType { image, video, audio, document, archive, application, other };

QString memberName(FileType type);
// "FileType.image"
QString logText(FileType type);
// Kind of the text after the last "." of the lower-cased path (the whole path when it has none).
FileType fileTypeForPath(const QString& path);

// One entry of the file-manager index: a file under the sent-files or received-files folder as
// first found by a scan. Not the file part of a chat message (MessageFileModel).
class FileManagerEntry {
public:
    FileManagerEntry(QString id, QString name, QString path, qint64 size, QDateTime timestamp, bool isSent);

    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    // The key that identifies an entry.
    const QString& path() const { return path_; }
    qint64 size() const { return size_; }
    const QDateTime& timestamp() const { return timestamp_; }
    bool isSent() const { return isSent_; }

    FileType type() const { return fileTypeForPath(path_); }
    // "0.10 KB", "1.00 MB", "1.00 GB": never plain bytes.
    QString formattedSize() const;
    // "2024-03-07 09:05" in local time.
    QString formattedDate() const;
    QFileInfo file() const { return QFileInfo(path_); }

    // The index file's item: "timestamp" as integer milliseconds since the epoch.
    Json toJson() const;
    // Every key required with its type; throws RecordFormatError otherwise.
    static FileManagerEntry fromJson(const Json& map);

    bool operator==(const FileManagerEntry& other) const = default;

private:
    QString id_;
    QString name_;
    QString path_;
    qint64 size_;
    QDateTime timestamp_;
    bool isSent_;
};

} // namespace tavlimo
