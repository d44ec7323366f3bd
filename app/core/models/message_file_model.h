#pragma once

#include "app/core/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavlimo {

// completed, failed and cancelled are final: the message store ignores later updates.
enum class FileMessageStatus { preparing, transferring, completed, failed, cancelled };

QString memberName(FileMessageStatus status);
// "FileMessageStatus.completed"
QString logText(FileMessageStatus status);
bool isFinal(FileMessageStatus status);

// The file part of a file message: the transfer state its chat bubble shows. An immutable value.
class MessageFileModel {
public:
    // Fields a copy may replace. An optional field cannot be cleared back to none by a copy.
    struct Changes {
        std::optional<QString> path {};
        std::optional<double> transferProgress {};
        std::optional<double> prepareProgress {};
        std::optional<FileMessageStatus> status {};
        std::optional<double> transferSpeed {};
        std::optional<double> remainingTime {};
    };

    MessageFileModel(QString id, QString name, qint64 size, QString path, std::optional<QString> originalPath,
        QDateTime createdAt, QDateTime updatedAt, double transferProgress, std::optional<double> prepareProgress,
        QString transferId, FileMessageStatus status, std::optional<double> transferSpeed = std::nullopt,
        std::optional<double> remainingTime = std::nullopt);

    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    qint64 size() const { return size_; }
    const QString& path() const { return path_; }
    const std::optional<QString>& originalPath() const { return originalPath_; }
    const QDateTime& createdAt() const { return createdAt_; }
    const QDateTime& updatedAt() const { return updatedAt_; }
    double transferProgress() const { return transferProgress_; }
    const std::optional<double>& prepareProgress() const { return prepareProgress_; }
    const QString& transferId() const { return transferId_; }
    FileMessageStatus status() const { return status_; }
    // Bytes per second.
    const std::optional<double>& transferSpeed() const { return transferSpeed_; }
    // Seconds.
    const std::optional<double>& remainingTime() const { return remainingTime_; }

    MessageFileModel copyWith(const Changes& changes) const;

    // Optional keys are left out when absent, never written as null.
    Json toJson() const;

private:
    QString id_;
    QString name_;
    qint64 size_;
    QString path_;
    std::optional<QString> originalPath_;
    QDateTime createdAt_;
    QDateTime updatedAt_;
    double transferProgress_;
    std::optional<double> prepareProgress_;
    QString transferId_;
    FileMessageStatus status_;
    std::optional<double> transferSpeed_;
    std::optional<double> remainingTime_;
};

} // namespace tavlimo
