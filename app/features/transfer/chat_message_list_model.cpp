/*
 * Keeps a chat's messages in arrival order and shows them to the view in reverse, so row numbers
 * and storage positions mirror each other. at() and rowOf() translate between the two, and the
 * other methods rely on them instead of repeating the arithmetic. Role values are worked out from
 * the stored message on each read. Changes to the list are wrapped in the matching model
 * notifications, which lets the view insert or refresh single rows instead of rebuilding them all.
 */
#include "app/features/transfer/chat_message_list_model.h"

#include "app/features/transfer/transfer_formats.h"
#include "app/l10n/app_localizations.h"

namespace tavlimo {

bool isFileMessage(const MessageModel& message) { return message.type() != MessageType::text; }

// The system clock is the default, so time labels work without setNow().
ChatMessageListModel::ChatMessageListModel(QObject* parent)
    : QAbstractListModel(parent), now_([] { return QDateTime::currentDateTime(); })
{
}

void ChatMessageListModel::setTexts(const AppLocalizations* texts)
{
    // Only the pointer is kept, so the table must stay alive as long as the model uses it.
    texts_ = texts;
    // An empty model has no first or last row to name. Only the time label is built from the
    // texts, so only that role is refreshed.
    if (!messages_.isEmpty())
        emit dataChanged(index(0), index(rowCount() - 1), {TimeLabelRole});
}

int ChatMessageListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(messages_.size());
}

// With 5 messages, row 0 reads position 4 and row 4 reads position 0.
const MessageModel& ChatMessageListModel::at(int row) const { return messages_.at(messages_.size() - 1 - row); }

QModelIndex ChatMessageListModel::rowOf(qsizetype position) const { return index(int(messages_.size() - 1 - position)); }

bool ChatMessageListModel::isPeer(const MessageModel& message) const
{
    // Until an id function is set the comparison is with an empty string, so a message with a
    // non-empty sender counts as the peer's.
    return message.senderId() != (ownDeviceId_ ? ownDeviceId_() : QString());
}

QVariant ChatMessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const MessageModel& message = at(index.row());
    // The conditional yields a temporary, which the const reference keeps alive until the function
    // returns. It is empty for text messages, so the file roles below fall back to their defaults.
    const std::optional<MessageFileModel>& file = isFileMessage(message) ? message.file() : std::nullopt;
    // An absent number becomes an invalid QVariant, which the view can tell apart from a real 0.
    const auto optional = [](const std::optional<double>& value) { return value ? QVariant(*value) : QVariant(); };
    switch (role) {
    case MessageIdRole:
        return message.id();
    case IsPeerRole:
        return isPeer(message);
    case IsFileRole:
        return isFileMessage(message);
    case ContentRole:
        return message.content();
    case TimeLabelRole:
        return texts_ ? transfer_format::timeLabel(message.timestamp(), now_(), *texts_) : QString();
    case FailedRole:
        return message.status() == MessageStatus::failed;
    case FileNameRole:
        return file ? file->name() : QString();
    case FilePathRole:
        return file ? file->path() : QString();
    case TransferProgressRole:
        return file ? file->transferProgress() : 0.0;
    case PrepareProgressRole:
        return file ? optional(file->prepareProgress()) : QVariant();
    case FileStatusRole:
        return file ? memberName(file->status()) : QString();
    case IsImageRole:
        return file && transfer_format::isImageFileName(file->name());
    case IsVideoRole:
        return file && transfer_format::isVideoFileName(file->name());
    case TransferSpeedRole:
        return file ? optional(file->transferSpeed()) : QVariant();
    case RemainingTimeRole:
        return file ? optional(file->remainingTime()) : QVariant();
    case CanOpenRole:
        // Judged from the message alone; the disk is not consulted here.
        return file && file->status() == FileMessageStatus::completed && !file->path().isEmpty();
    case CanCancelRole:
        return file
               && (file->status() == FileMessageStatus::transferring || file->status() == FileMessageStatus::preparing);
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatMessageListModel::roleNames() const
{
    // Delegates bind to these strings, so a renamed entry must be renamed in the QML as well. A
    // new role needs an entry here and a case in data().
    return {
        {MessageIdRole, "messageId"},
        {IsPeerRole, "isPeer"},
        {IsFileRole, "isFile"},
        {ContentRole, "content"},
        {TimeLabelRole, "timeLabel"},
        {FailedRole, "failed"},
        {FileNameRole, "fileName"},
        {FilePathRole, "filePath"},
        {TransferProgressRole, "transferProgress"},
        {PrepareProgressRole, "prepareProgress"},
        {FileStatusRole, "fileStatus"},
        {IsImageRole, "isImage"},
        {IsVideoRole, "isVideo"},
        {TransferSpeedRole, "transferSpeed"},
        {RemainingTimeRole, "remainingTime"},
        {CanOpenRole, "canOpen"},
        {CanCancelRole, "canCancel"},
    };
}

std::optional<MessageModel> ChatMessageListModel::message(const QString& id) const
{
    const std::optional<qsizetype> position = indexOf(id);
    return position ? std::optional(messages_.at(*position)) : std::nullopt;
}

// A linear scan from the oldest message, so the earliest one wins if an id occurs twice.
std::optional<qsizetype> ChatMessageListModel::indexOf(const QString& id) const
{
    for (qsizetype i = 0; i < messages_.size(); ++i)
        if (messages_.at(i).id() == id)
            return i;
    return std::nullopt;
}

void ChatMessageListModel::replaceAll(QList<MessageModel> messages)
{
    beginResetModel();
    messages_ = std::move(messages);
    endResetModel();
}

void ChatMessageListModel::append(const MessageModel& message)
{
    // The newest message is row 0.
    beginInsertRows({}, 0, 0);
    // Adding at the end of the storage moves the existing rows down by one: with 3 messages
    // stored, position 2 goes from row 0 to row 1.
    messages_.append(message);
    endInsertRows();
}

bool ChatMessageListModel::replace(const MessageModel& message)
{
    const std::optional<qsizetype> position = indexOf(message.id());
    if (!position)
        return false;
    replaceAt(*position, message);
    return true;
}

// The position must be a valid one, such as indexOf() returns. Since no roles are named in the
// signal, the view rereads the whole row.
void ChatMessageListModel::replaceAt(qsizetype position, const MessageModel& message)
{
    messages_[position] = message;
    emit dataChanged(rowOf(position), rowOf(position));
}

} // namespace tavlimo
