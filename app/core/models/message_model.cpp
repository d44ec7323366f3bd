/*
 * Builds chat messages, derives changed copies of them and writes them as JSON. The factories read
 * the clock once and set up the file part for the stage the message starts in. Changes to the file
 * part pass through withFileChanges, which hands a partial set of fields to
 * MessageFileModel::copyWith. A message created as preparing moves to transferring through
 * copyWithPrepareComplete, and to completed through a progress copy that reaches 1.0.
 */
#include "app/core/models/message_model.h"

#include "app/core/utils/iso_time.h"

namespace tavlimo {

// These names become the "type" value in toJson, so changing one changes the wire form as well as
// the log text.
QString memberName(MessageType type)
{
    switch (type) {
    case MessageType::text:
        return QStringLiteral("text");
    case MessageType::image:
        return QStringLiteral("image");
    case MessageType::video:
        return QStringLiteral("video");
    case MessageType::file:
        return QStringLiteral("file");
    case MessageType::folder:
        return QStringLiteral("folder");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the result is then
    // a null QString.
    return {};
}

QString memberName(MessageStatus status)
{
    switch (status) {
    case MessageStatus::sending:
        return QStringLiteral("sending");
    case MessageStatus::received:
        return QStringLiteral("received");
    case MessageStatus::failed:
        return QStringLiteral("failed");
    }
    return {};
}

QString logText(MessageType type) { return QStringLiteral("MessageType.") + memberName(type); }
QString logText(MessageStatus status) { return QStringLiteral("MessageStatus.") + memberName(status); }

MessageModel::MessageModel(QString id, QString senderId, QString receiverId, QString content, MessageType type,
    QDateTime timestamp, MessageStatus status, std::optional<MessageFileModel> file)
    : id_(std::move(id))
    , senderId_(std::move(senderId))
    , receiverId_(std::move(receiverId))
    , content_(std::move(content))
    , type_(type)
    , timestamp_(std::move(timestamp))
    , status_(status)
    , file_(std::move(file))
{
}

MessageModel MessageModel::createTextMessage(
    const QString& content, const QString& receiverId, const QString& senderId, const Clock& clock)
{
    // One clock reading serves both id and timestamp, so they agree: 1700000000000 ms gives the id
    // "1700000000000".
    const QDateTime now = clock.now();
    return MessageModel(
        QString::number(now.toMSecsSinceEpoch()), senderId, receiverId, content, MessageType::text, now);
}

MessageModel MessageModel::createFileMessage(const QString& fileName, qint64 fileSize, const QString& path,
    const QString& receiverId, const QString& senderId, const QString& transferId, const Clock& clock)
{
    const QDateTime now = clock.now();
    // The message and its file part share this id. Transfer "abc" at 1700000000000 ms gives
    // "file_abc_1700000000000".
    const QString id = QStringLiteral("file_%1_%2").arg(transferId).arg(now.toMSecsSinceEpoch());
    // The path is already usable, so there is no original path and no prepare progress, and the
    // preparing stage is skipped.
    MessageFileModel file(id, fileName, fileSize, path, std::nullopt, now, now, 0.0, std::nullopt, transferId,
        FileMessageStatus::transferring);
    return MessageModel(
        id, senderId, receiverId, fileName, MessageType::file, now, MessageStatus::sending, std::move(file));
}

MessageModel MessageModel::createPreparingFileMessage(const QString& fileName, qint64 fileSize,
    const QString& sourcePath, const QString& receiverId, const QString& senderId, const QString& transferId,
    const Clock& clock)
{
    const QDateTime now = clock.now();
    const QString id = QStringLiteral("file_%1_%2").arg(transferId).arg(now.toMSecsSinceEpoch());
    // The path stays empty until copyWithPrepareComplete supplies it.
    MessageFileModel file(
        id, fileName, fileSize, QString(), sourcePath, now, now, 0.0, 0.0, transferId, FileMessageStatus::preparing);
    return MessageModel(
        id, senderId, receiverId, fileName, MessageType::file, now, MessageStatus::sending, std::move(file));
}

MessageModel MessageModel::copyWith(const Changes& changes) const
{
    MessageModel copy = *this;
    if (changes.content)
        copy.content_ = *changes.content;
    if (changes.status)
        copy.status_ = *changes.status;
    // Replaces the whole file part and can give one to a message that had none. An absent value
    // means "keep", so a copy cannot remove the part.
    if (changes.file)
        copy.file_ = changes.file;
    return copy;
}

MessageModel MessageModel::withFileChanges(
    const MessageFileModel::Changes& changes, std::optional<QString> content) const
{
    MessageModel copy = *this;
    // Applied whether or not there is a file part: on a text message, copyWithStatus with a
    // content changes the text and nothing else.
    if (content)
        copy.content_ = std::move(*content);
    if (copy.file_)
        copy.file_ = copy.file_->copyWith(changes);
    return copy;
}

MessageModel MessageModel::copyWithStatus(FileMessageStatus fileStatus, std::optional<QString> content) const
{
    // Fields not named in the braces stay empty and so keep their old values. The message's own
    // status() is not touched, only that of the file part.
    return withFileChanges({ .status = fileStatus }, std::move(content));
}

namespace {
FileMessageStatus statusForProgress(double progress)
{
    // 0.999 gives transferring and 1.0 gives completed. The status is set on every progress copy,
    // so one made from a failed or cancelled message leaves that state; the store's rule on final
    // states is what holds them.
    return progress >= 1.0 ? FileMessageStatus::completed : FileMessageStatus::transferring;
}
} // namespace

MessageModel MessageModel::copyWithProgress(double progress) const
{
    // Speed and remaining time keep their previous values here.
    return withFileChanges({ .transferProgress = progress, .status = statusForProgress(progress) });
}

MessageModel MessageModel::copyWithProgressAndSpeed(double progress, double speed, double remainingTime) const
{
    return withFileChanges({ .transferProgress = progress,
        .status = statusForProgress(progress),
        .transferSpeed = speed,
        .remainingTime = remainingTime });
}

MessageModel MessageModel::copyWithPrepareProgress(double progress) const
{
    // Reaching 1.0 here does not end the preparing stage, since the status is left alone.
    return withFileChanges({ .prepareProgress = progress });
}

MessageModel MessageModel::copyWithPrepareComplete(const QString& path) const
{
    // Path and status change in one copy, so no message appears as transferring while its path is
    // still empty.
    return withFileChanges({ .path = path, .prepareProgress = 1.0, .status = FileMessageStatus::transferring });
}

Json MessageModel::toJson() const
{
    Json map = Json::object();
    map["id"] = id_.toStdString();
    map["senderId"] = senderId_.toStdString();
    map["receiverId"] = receiverId_.toStdString();
    map["content"] = content_.toStdString();
    map["type"] = memberName(type_).toStdString();
    map["timestamp"] = iso_time::formatLocal(timestamp_).toStdString();
    // This is the message status; the transfer status belongs to the file part and its own map.
    map["status"] = memberName(status_).toStdString();
    if (file_)
        map["file"] = file_->toJson();
    return map;
}

} // namespace tavlimo
