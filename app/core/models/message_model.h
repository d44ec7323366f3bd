#pragma once

#include "app/core/models/message_file_model.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavlimo {

// Only text and file messages are created; image, video and folder are handled as file.
enum class MessageType { text, image, video, file, folder };
enum class MessageStatus { sending, received, failed };

QString memberName(MessageType type);
QString memberName(MessageStatus status);
// "MessageType.text", "MessageStatus.sending"
QString logText(MessageType type);
QString logText(MessageStatus status);

// One chat message, text or file. An immutable value: updates are copies handed to the message
// store. Its JSON map is also the wire form of a text message.
class MessageModel {
public:
    struct Changes {
        std::optional<QString> content {};
        std::optional<MessageStatus> status {};
        std::optional<MessageFileModel> file {};
    };

    MessageModel(QString id, QString senderId, QString receiverId, QString content, MessageType type,
        QDateTime timestamp, MessageStatus status = MessageStatus::sending,
        std::optional<MessageFileModel> file = std::nullopt);

    // id: the current milliseconds since the epoch in decimal, so two messages made within one
    // millisecond share it.
    static MessageModel createTextMessage(const QString& content, const QString& receiverId, const QString& senderId,
        const Clock& clock = Clock::system());
    // id: "file_" + transferId + "_" + milliseconds; the file part starts transferring.
    static MessageModel createFileMessage(const QString& fileName, qint64 fileSize, const QString& path,
        const QString& receiverId, const QString& senderId, const QString& transferId,
        const Clock& clock = Clock::system());
    // As createFileMessage, but the file is still to be copied into the send folder: empty path,
    // the source kept as originalPath, preparing at progress 0.
    static MessageModel createPreparingFileMessage(const QString& fileName, qint64 fileSize, const QString& sourcePath,
        const QString& receiverId, const QString& senderId, const QString& transferId,
        const Clock& clock = Clock::system());

    const QString& id() const { return id_; }
    const QString& senderId() const { return senderId_; }
    const QString& receiverId() const { return receiverId_; }
    const QString& content() const { return content_; }
    MessageType type() const { return type_; }
    const QDateTime& timestamp() const { return timestamp_; }
    MessageStatus status() const { return status_; }
    const std::optional<MessageFileModel>& file() const { return file_; }

    MessageModel copyWith(const Changes& changes) const;
    // The copies below change the file part; on a message without one they leave it none.
    MessageModel copyWithStatus(FileMessageStatus fileStatus, std::optional<QString> content = std::nullopt) const;
    // Progress of 1.0 or more completes the transfer; anything less means transferring.
    MessageModel copyWithProgress(double progress) const;
    MessageModel copyWithProgressAndSpeed(double progress, double speed, double remainingTime) const;
    MessageModel copyWithPrepareProgress(double progress) const;
    MessageModel copyWithPrepareComplete(const QString& path) const;

    // "file" only when there is a file part.
    Json toJson() const;

private:
    MessageModel withFileChanges(
        const MessageFileModel::Changes& changes, std::optional<QString> content = std::nullopt) const;

    QString id_;
    QString senderId_;
    QString receiverId_;
    QString content_;
    MessageType type_;
    QDateTime timestamp_;
    MessageStatus status_;
    std::optional<MessageFileModel> file_;
};

} // namespace tavlimo
