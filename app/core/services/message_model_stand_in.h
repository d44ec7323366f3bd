#pragma once
// Temporary stand-in for the chat records until core/models/message_model.h lands on main; it
// carries only what the message store and the envelope intake read. Delete it and include the
// real header then.
#include <QDateTime>
#include <QString>
#include <optional>

namespace tavlimo {

enum class MessageType { text, image, video, file, folder };
enum class MessageStatus { sending, received, failed };
enum class FileMessageStatus { preparing, transferring, completed, failed, cancelled };

class MessageFileModel {
public:
    QString id;
    QString name;
    qint64 size = 0;
    QString path;
    double transferProgress = 0.0;
    QString transferId;
    FileMessageStatus status = FileMessageStatus::transferring;

    MessageFileModel copyWith(std::optional<double> progress, std::optional<FileMessageStatus> newStatus) const
    {
        MessageFileModel copy = *this;
        if (progress)
            copy.transferProgress = *progress;
        if (newStatus)
            copy.status = *newStatus;
        return copy;
    }
};

class MessageModel {
public:
    QString id;
    QString senderId;
    QString receiverId;
    QString content;
    MessageType type = MessageType::text;
    QDateTime timestamp = QDateTime::currentDateTime();
    MessageStatus status = MessageStatus::sending;
    std::optional<MessageFileModel> file;

    MessageModel copyWith(std::optional<QString> newContent, std::optional<MessageStatus> newStatus,
                          std::optional<MessageFileModel> newFile) const
    {
        MessageModel copy = *this;
        if (newContent)
            copy.content = *newContent;
        if (newStatus)
            copy.status = *newStatus;
        if (newFile)
            copy.file = *newFile;
        return copy;
    }
};

inline QString messageTypeName(MessageType type)
{
    switch (type) {
    case MessageType::text: return QStringLiteral("text");
    case MessageType::image: return QStringLiteral("image");
    case MessageType::video: return QStringLiteral("video");
    case MessageType::file: return QStringLiteral("file");
    case MessageType::folder: return QStringLiteral("folder");
    }
    return {};
}

inline QString fileMessageStatusName(FileMessageStatus status)
{
    switch (status) {
    case FileMessageStatus::preparing: return QStringLiteral("preparing");
    case FileMessageStatus::transferring: return QStringLiteral("transferring");
    case FileMessageStatus::completed: return QStringLiteral("completed");
    case FileMessageStatus::failed: return QStringLiteral("failed");
    case FileMessageStatus::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

} // namespace tavlimo
