#pragma once

#include "app/core/models/file_manager_entry.h"

#include <QAbstractListModel>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tavlimo {

// The rows of the file list: one stored file each, in display order, with its kind's icon and
// colour and its size and date line.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the file list's rows")
public:
    enum Role { EntryIdRole = Qt::UserRole + 1, NameRole, DetailsRole, KindIconRole, KindColorRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<FileManagerEntry>& entries() const { return entries_; }
    void setEntries(std::vector<FileManagerEntry> entries);
    // Removes every row whose entry has this id.
    void removeId(const QString& id);

    // The icon and its colour name ("blue", "red" …) of each kind.
    static QString kindIcon(FileType type);
    static QString kindColor(FileType type);
    // An entry as the preview page takes it, and back.
    static QVariantMap toVariant(const FileManagerEntry& entry);
    static FileManagerEntry fromVariant(const QVariantMap& map);

private:
    std::vector<FileManagerEntry> entries_;
};

} // namespace tavlimo
