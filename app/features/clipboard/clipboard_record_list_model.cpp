/*
 * Turns history records into rows whose source and time text is built in advance. show() replaces
 * the rows in one reset, and data() merely reads them, so the wording of the time stays as it was
 * until the next show().
 */
#include "app/features/clipboard/clipboard_record_list_model.h"

#include "app/features/clipboard/clipboard_ui.h"
#include "app/l10n/app_localizations.h"

namespace tavlimo {

int ClipboardRecordListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ClipboardRecordListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row& row = rows_.at(index.row());
    switch (role) {
    case EventIdRole:
        return row.item.id;
    case TextRole:
        // A record without text gives an empty string, not an invalid value.
        return row.item.text.value_or(QString());
    case IsImageRole:
        return row.item.contentType == QLatin1String("image");
    case SourceLineRole:
        return row.sourceLine;
    case FromThisDeviceRole:
        return row.item.fromThisDevice;
    default:
        return {};
    }
}

QHash<int, QByteArray> ClipboardRecordListModel::roleNames() const
{
    return {{EventIdRole, "eventId"},
            {TextRole, "recordText"},
            {IsImageRole, "isImage"},
            {SourceLineRole, "sourceLine"},
            {FromThisDeviceRole, "fromThisDevice"}};
}

void ClipboardRecordListModel::show(const QList<clipboard::ClipboardHistoryItem>& history, int limit,
                                    const QList<clipboard::ClipboardDeviceView>& devices,
                                    const AppLocalizations& texts, const QDateTime& now, const QLocale& locale)
{
    beginResetModel();
    rows_.clear();
    for (const clipboard::ClipboardHistoryItem& item : history) {
        // Tested before a row is added: with five records, a limit of 3 keeps the first three, 0
        // keeps none and -1 keeps all five.
        if (limit >= 0 && rows_.size() >= limit)
            break;
        // A record that lists no sources falls back to the device it came from, so the line still
        // has a name to look up.
        const QStringList sources = item.sourceDeviceIds.isEmpty() ? QStringList{item.deviceId} : item.sourceDeviceIds;
        QStringList names;
        for (const QString& source : sources)
            names << ClipboardUi::clipboardSourceName(texts, devices, source);
        // Two sources give both names joined by the localized separator, then the dot and the
        // time.
        rows_.append({item, names.join(texts.clipboardSourceSeparator()) + QStringLiteral(" · ") +
                                ClipboardUi::clipboardWhen(texts, item.createdAt, now, locale)});
    }
    endResetModel();
}

// The pointer leads into rows_ and is valid only until the next show(); null means the record is
// not listed, perhaps because the limit left it out.
const clipboard::ClipboardHistoryItem* ClipboardRecordListModel::find(const QString& eventId) const
{
    for (const Row& row : rows_) {
        if (row.item.id == eventId)
            return &row.item;
    }
    return nullptr;
}

} // namespace tavlimo
