#include "app/features/file_manager/file_list_model.h"

#include <algorithm>

namespace tavlimo {

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const FileManagerEntry& entry = entries_.at(index.row());
    switch (role) {
    case EntryIdRole:
        return entry.id();
    case NameRole:
        return entry.name();
    case DetailsRole:
        return entry.formattedSize() + QStringLiteral(" · ") + entry.formattedDate();
    case KindIconRole:
        return kindIcon(entry.type());
    case KindColorRole:
        return kindColor(entry.type());
    default:
        return {};
    }
}

QHash<int, QByteArray> FileListModel::roleNames() const
{
    return {{EntryIdRole, "entryId"},
            {NameRole, "name"},
            {DetailsRole, "details"},
            {KindIconRole, "kindIcon"},
            {KindColorRole, "kindColor"}};
}

void FileListModel::setEntries(std::vector<FileManagerEntry> entries)
{
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

void FileListModel::removeId(const QString& id)
{
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (entries_.at(row).id() != id)
            continue;
        beginRemoveRows({}, row, row);
        entries_.erase(entries_.begin() + row);
        endRemoveRows();
    }
}

QString FileListModel::kindIcon(FileType type)
{
    switch (type) {
    case FileType::image:
        return QStringLiteral("photo");
    case FileType::video:
        return QStringLiteral("video_camera");
    case FileType::audio:
        return QStringLiteral("music_note");
    case FileType::document:
        return QStringLiteral("document");
    case FileType::archive:
        return QStringLiteral("archive_box");
    case FileType::application:
        return QStringLiteral("app_badge");
    case FileType::other:
        break;
    }
    return QStringLiteral("question_mark");
}

QString FileListModel::kindColor(FileType type)
{
    switch (type) {
    case FileType::image:
        return QStringLiteral("blue");
    case FileType::video:
        return QStringLiteral("red");
    case FileType::audio:
        return QStringLiteral("purple");
    case FileType::document:
        return QStringLiteral("orange");
    case FileType::archive:
        return QStringLiteral("brown");
    case FileType::application:
        return QStringLiteral("green");
    case FileType::other:
        break;
    }
    return QStringLiteral("grey");
}

QVariantMap FileListModel::toVariant(const FileManagerEntry& entry)
{
    return {{QStringLiteral("id"), entry.id()},
            {QStringLiteral("name"), entry.name()},
            {QStringLiteral("path"), entry.path()},
            {QStringLiteral("size"), entry.size()},
            {QStringLiteral("timestamp"), entry.timestamp().toMSecsSinceEpoch()},
            {QStringLiteral("isSent"), entry.isSent()}};
}

FileManagerEntry FileListModel::fromVariant(const QVariantMap& map)
{
    return FileManagerEntry(map.value(QStringLiteral("id")).toString(), map.value(QStringLiteral("name")).toString(),
                            map.value(QStringLiteral("path")).toString(),
                            map.value(QStringLiteral("size")).toLongLong(),
                            QDateTime::fromMSecsSinceEpoch(map.value(QStringLiteral("timestamp")).toLongLong()),
                            map.value(QStringLiteral("isSent")).toBool());
}

} // namespace tavlimo
