/*
 * Keeps the state of one file transfer as a value and writes it out as JSON. Progress is recorded
 * by making changed copies, so a record already handed out keeps its numbers. Statuses are written
 * by name, and the same names serve the log text. Optional measurements are left out of the JSON
 * while they have no value.
 */
#include "app/core/models/message_file_model.h"

#include "app/core/models/record_json.h"
#include "app/core/utils/iso_time.h"

namespace tavlimo {

QString memberName(FileMessageStatus status)
{
    // These names also go into the JSON as the status, so renaming one changes the written format,
    // while reordering the enum does not.
    switch (status) {
    case FileMessageStatus::preparing:
        return QStringLiteral("preparing");
    case FileMessageStatus::transferring:
        return QStringLiteral("transferring");
    case FileMessageStatus::completed:
        return QStringLiteral("completed");
    case FileMessageStatus::failed:
        return QStringLiteral("failed");
    case FileMessageStatus::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

QString logText(FileMessageStatus status) { return QStringLiteral("FileMessageStatus.") + memberName(status); }

// Preparing and transferring are the two states that are not final. A newly added status counts as
// not final until it is listed here.
bool isFinal(FileMessageStatus status)
{
    return status == FileMessageStatus::completed || status == FileMessageStatus::failed
        || status == FileMessageStatus::cancelled;
}

// Both times come from the caller, as no clock is read here. Transfer progress is required,
// whereas prepare progress, speed and remaining time may be absent.
MessageFileModel::MessageFileModel(QString id, QString name, qint64 size, QString path,
    std::optional<QString> originalPath, QDateTime createdAt, QDateTime updatedAt, double transferProgress,
    std::optional<double> prepareProgress, QString transferId, FileMessageStatus status,
    std::optional<double> transferSpeed, std::optional<double> remainingTime)
    : id_(std::move(id))
    , name_(std::move(name))
    , size_(size)
    , path_(std::move(path))
    , originalPath_(std::move(originalPath))
    , createdAt_(std::move(createdAt))
    , updatedAt_(std::move(updatedAt))
    , transferProgress_(transferProgress)
    , prepareProgress_(prepareProgress)
    , transferId_(std::move(transferId))
    , status_(status)
    , transferSpeed_(transferSpeed)
    , remainingTime_(remainingTime)
{
}

// Starts from a full copy, so whatever is not named below carries over, updatedAt included. The
// tests ask whether a value is present, not whether it is nonzero: a transferProgress of 0.0 does
// reset the progress.
MessageFileModel MessageFileModel::copyWith(const Changes& changes) const
{
    MessageFileModel copy = *this;
    if (changes.path)
        copy.path_ = *changes.path;
    if (changes.transferProgress)
        copy.transferProgress_ = *changes.transferProgress;
    // The optional is assigned as a whole since the target is optional too. An unset change means
    // keep, so a copy cannot turn a known prepare progress, speed or remaining time back into
    // none.
    if (changes.prepareProgress)
        copy.prepareProgress_ = changes.prepareProgress;
    if (changes.status)
        copy.status_ = *changes.status;
    if (changes.transferSpeed)
        copy.transferSpeed_ = changes.transferSpeed;
    if (changes.remainingTime)
        copy.remainingTime_ = changes.remainingTime;
    return copy;
}

// Missing optional values produce no key rather than a null, so a reader has to test for the key.
// A transfer progress of 0 is still written, because that field always has a value.
Json MessageFileModel::toJson() const
{
    Json map = Json::object();
    map["id"] = id_.toStdString();
    map["name"] = name_.toStdString();
    map["size"] = size_;
    map["path"] = path_.toStdString();
    record_json::putIfPresent(map, "originalPath", originalPath_);
    map["createdAt"] = iso_time::formatLocal(createdAt_).toStdString();
    map["updatedAt"] = iso_time::formatLocal(updatedAt_).toStdString();
    map["transferProgress"] = transferProgress_;
    if (prepareProgress_)
        map["prepareProgress"] = *prepareProgress_;
    map["transferId"] = transferId_.toStdString();
    map["status"] = memberName(status_).toStdString();
    if (transferSpeed_)
        map["transferSpeed"] = *transferSpeed_;
    if (remainingTime_)
        map["remainingTime"] = *remainingTime_;
    return map;
}

} // namespace tavlimo
