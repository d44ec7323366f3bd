#pragma once

#include "app/core/models/message_model.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tavlimo {

class AppLocalizations;

// The rows of one chat, newest first (the list is laid out from the bottom): the messages in
// arrival order, each with what its bubble and time label show. A change of a message changes
// its row in place, so a running bubble keeps its state.
class ChatMessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the chat's rows")
public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        IsPeerRole,
        IsFileRole,
        ContentRole,
        TimeLabelRole,
        FailedRole,
        FileNameRole,
        FilePathRole,
        TransferProgressRole,
        PrepareProgressRole,
        FileStatusRole,
        IsImageRole,
        IsVideoRole,
        TransferSpeedRole,
        RemainingTimeRole,
        CanOpenRole,
        CanCancelRole,
    };

    explicit ChatMessageListModel(QObject* parent = nullptr);

    // This device's id, the time now and the table of the labels; set before rows are shown.
    void setOwnDeviceId(std::function<QString()> ownDeviceId) { ownDeviceId_ = std::move(ownDeviceId); }
    void setNow(std::function<QDateTime()> now) { now_ = std::move(now); }
    void setTexts(const AppLocalizations* texts);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Oldest first.
    const QList<MessageModel>& messages() const { return messages_; }
    std::optional<MessageModel> message(const QString& id) const;
    bool isPeer(const MessageModel& message) const;

    void replaceAll(QList<MessageModel> messages);
    void append(const MessageModel& message);
    // Replaces the message with the same id; false when there is none.
    bool replace(const MessageModel& message);
    void replaceAt(qsizetype position, const MessageModel& message);
    // The position (oldest first) of the first message with this id.
    std::optional<qsizetype> indexOf(const QString& id) const;

private:
    QModelIndex rowOf(qsizetype position) const;
    const MessageModel& at(int row) const;

    QList<MessageModel> messages_;
    std::function<QString()> ownDeviceId_;
    std::function<QDateTime()> now_;
    const AppLocalizations* texts_ = nullptr;
};

// A file message: type file, image, video or folder.
bool isFileMessage(const MessageModel& message);

} // namespace tavlimo
