#pragma once

#include "app/core/services/clipboard/clipboard_device_view.h"
#include "app/core/services/clipboard/clipboard_history_item.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QLocale>
#include <QtQml/qqmlregistration.h>

namespace tavlimo {

class AppLocalizations;

// Clipboard history records as tiles show them: the content, where it came from and when.
class ClipboardRecordListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("given by a clipboard screen's state")
public:
    enum Role { EventIdRole = Qt::UserRole + 1, TextRole, IsImageRole, SourceLineRole, FromThisDeviceRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The records in the controller's order, at most `limit` of them (every one below 0).
    void show(const QList<clipboard::ClipboardHistoryItem>& history, int limit,
              const QList<clipboard::ClipboardDeviceView>& devices, const AppLocalizations& texts,
              const QDateTime& now, const QLocale& locale);
    const clipboard::ClipboardHistoryItem* find(const QString& eventId) const;

private:
    struct Row {
        clipboard::ClipboardHistoryItem item;
        QString sourceLine;
    };

    QList<Row> rows_;
};

} // namespace tavlimo
