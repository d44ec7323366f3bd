/*
 * Holds chat messages and their optional file records as values: fields are set at construction,
 * and a change is made by copying through copyWith or copyWithStatus. Nothing here checks whether
 * a change is allowed; the message store does that with isFinal before it replaces an entry. The
 * getters for strings, timestamps and files return references into the object, so they must not
 * outlive it.
 */
#pragma once
// Temporary stand-in for the chat records until core/models/message_model.h lands on main: the
// same names and signatures, only the parts the message store and the envelope intake use.
// Delete it and include the real header then.
#include <QDateTime>
#include <QString>
#include <optional>

namespace tavlimo {

enum class MessageType { text, image, video, file, folder };
// Describes the message itself; the progress of an attached file is tracked separately by
// FileMessageStatus, and the two can differ.
enum class MessageStatus { sending, received, failed };
enum class FileMessageStatus { preparing, transferring, completed, failed, cancelled };

inline QString memberName(MessageType type)
{
    // Indexed by the enumerator's position, so the names must keep the order of MessageType: video
    // is 2 and picks "video". A new enumerator needs its entry at the same place, or the lookup
    // reads a wrong name or past the end.
    const char* names[] = {"text", "image", "video", "file", "folder"};
    return QString::fromLatin1(names[static_cast<int>(type)]);
}
inline QString memberName(FileMessageStatus status)
{
    // Follows the order of FileMessageStatus in the same way: completed is 2 and picks
    // "completed".
    const char* names[] = {"preparing", "transferring", "completed", "failed", "cancelled"};
    return QString::fromLatin1(names[static_cast<int>(status)]);
}
inline QString logText(FileMessageStatus status) { return QStringLiteral("FileMessageStatus.") + memberName(status); }
// The message store ignores updates to a file in one of these states, and lets its history
// trimming drop such entries; preparing and transferring entries are kept.
inline bool isFinal(FileMessageStatus s)
{
    return s == FileMessageStatus::completed || s == FileMessageStatus::failed || s == FileMessageStatus::cancelled;
}

class MessageFileModel {
public:
    // An empty optional means "keep the old value". A progress of 0.0 is therefore a real change,
    // distinct from leaving the field unset.
    struct Changes {
        std::optional<QString> path {};
        std::optional<double> transferProgress {};
        std::optional<double> prepareProgress {};
        std::optional<FileMessageStatus> status {};
        std::optional<double> transferSpeed {};
        std::optional<double> remainingTime {};
    };
    MessageFileModel(QString id, QString name, qint64 size, QString path, std::optional<QString>, QDateTime, QDateTime,
                     double transferProgress, std::optional<double>, QString transferId, FileMessageStatus status)
        : id_(std::move(id)), name_(std::move(name)), size_(size), path_(std::move(path)),
          transferProgress_(transferProgress), transferId_(std::move(transferId)), status_(status)
    {
    }
    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    double transferProgress() const { return transferProgress_; }
    const QString& transferId() const { return transferId_; }
    FileMessageStatus status() const { return status_; }
    // Starts from a full copy, so id, name, size and transfer id carry over. Setting the status to
    // completed does not move the progress; the message store raises it to 1.0.
    MessageFileModel copyWith(const Changes& changes) const
    {
        MessageFileModel copy = *this;
        if (changes.path)
            copy.path_ = *changes.path;
        if (changes.transferProgress)
            copy.transferProgress_ = *changes.transferProgress;
        if (changes.status)
            copy.status_ = *changes.status;
        return copy;
    }

private:
    QString id_, name_;
    qint64 size_;
    QString path_;
    double transferProgress_;
    QString transferId_;
    FileMessageStatus status_;
};

class MessageModel {
public:
    struct Changes {
        std::optional<QString> content {};
        std::optional<MessageStatus> status {};
        // Replaces the whole file record, so callers derive the new one from the current record
        // with its own copyWith. Left empty, it keeps the present file and cannot remove it.
        std::optional<MessageFileModel> file {};
    };
    MessageModel(QString id, QString senderId, QString receiverId, QString content, MessageType type, QDateTime timestamp,
                 MessageStatus status = MessageStatus::sending, std::optional<MessageFileModel> file = std::nullopt)
        : id_(std::move(id)), senderId_(std::move(senderId)), receiverId_(std::move(receiverId)),
          content_(std::move(content)), type_(type), timestamp_(std::move(timestamp)), status_(status),
          file_(std::move(file))
    {
    }
    const QString& id() const { return id_; }
    const QString& senderId() const { return senderId_; }
    const QString& receiverId() const { return receiverId_; }
    const QString& content() const { return content_; }
    MessageType type() const { return type_; }
    const QDateTime& timestamp() const { return timestamp_; }
    MessageStatus status() const { return status_; }
    const std::optional<MessageFileModel>& file() const { return file_; }
    MessageModel copyWith(const Changes& changes) const
    {
        MessageModel copy = *this;
        if (changes.content)
            copy.content_ = *changes.content;
        if (changes.status)
            copy.status_ = *changes.status;
        if (changes.file)
            copy.file_ = *changes.file;
        return copy;
    }
    // Changes the file's status, not the message's own. Without a file the status is ignored,
    // while a given content is still applied.
    MessageModel copyWithStatus(FileMessageStatus fileStatus, std::optional<QString> content = std::nullopt) const
    {
        MessageModel copy = *this;
        if (copy.file_)
            copy.file_ = copy.file_->copyWith({.status = fileStatus});
        if (content)
            copy.content_ = *content;
        return copy;
    }

private:
    QString id_, senderId_, receiverId_, content_;
    MessageType type_;
    QDateTime timestamp_;
    MessageStatus status_;
    std::optional<MessageFileModel> file_;
};

} // namespace tavlimo
