#pragma once

#include "app/core/models/device_model.h"
#include "app/core/models/message_model.h"
#include "app/core/utils/clock.h"
#include "app/features/common/screen_state.h"
#include "app/features/transfer/chat_file_actions.h"
#include "app/features/transfer/chat_message_list_model.h"
#include "app/features/transfer/chat_scroll_tracker.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>

namespace tavlimo {

// The conversation with one device: the text messages and file transfers exchanged with it,
// from the message store's history merged with what its stream announces while the chat is
// shown, and the live progress of transfers; sending text, picked files, photos and videos and
// dropped files; cancelling a transfer that runs or is still being prepared. It stores
// nothing: messages live in the message store and transfers in the engine.
class TransferScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString receiverId READ receiverId WRITE setReceiverId NOTIFY receiverChanged FINAL)
    Q_PROPERTY(tavlimo::ChatMessageListModel* messages READ messages CONSTANT FINAL)
    Q_PROPERTY(tavlimo::ChatScrollTracker* scroll READ scroll CONSTANT FINAL)
    Q_PROPERTY(tavlimo::ChatFileActions* fileActions READ fileActions CONSTANT FINAL)
    Q_PROPERTY(QString title READ title NOTIFY peerChanged FINAL)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY peerChanged FINAL)
    Q_PROPERTY(bool subtitleIsOnline READ subtitleIsOnline NOTIFY peerChanged FINAL)
    Q_PROPERTY(bool encrypted READ encrypted NOTIFY peerChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(bool dragHover READ dragHover WRITE setDragHover NOTIFY dragHoverChanged FINAL)
public:
    static constexpr Clock::Duration kHistoryWait{600};
    // A progress step of this size or less is left to the message stream.
    static constexpr double kProgressStep = 0.01;

    explicit TransferScreenState(QObject* parent = nullptr);
    ~TransferScreenState() override;

    QString receiverId() const { return receiverId_; }
    void setReceiverId(const QString& id);
    ChatMessageListModel* messages() { return &messages_; }
    ChatScrollTracker* scroll() { return &scroll_; }
    ChatFileActions* fileActions() { return &fileActions_; }
    // The peer's nickname or name; `connection` without a record of it.
    QString title() const;
    // `webDevice` or `deviceOnline`; empty without a record.
    QString subtitle() const;
    bool subtitleIsOnline() const { return peer_ && !peer_->isWebDevice(); }
    bool encrypted() const { return encrypted_; }
    bool loading() const { return loading_; }
    bool empty() const { return messages_.rowCount() == 0; }
    bool busy() const { return busy_; }
    bool dragHover() const { return dragHover_; }
    void setDragHover(bool hover);
    bool mounted() const { return mounted_; }

    // The screen is shown: loads the history (600 ms) and follows the peer's messages and the
    // transfers' progress.
    Q_INVOKABLE void mount();
    // The screen is gone: every subscription and timer ends; late results are dropped.
    Q_INVOKABLE void unmount();

    // The input bar's send, with the text already trimmed.
    Q_INVOKABLE void sendText(const QString& text);
    Q_INVOKABLE void pickAndSendFile();
    Q_INVOKABLE void pickAndSendMedia();
    Q_INVOKABLE void handleDroppedFiles(const QList<QUrl>& urls);
    // The cancel control of the bubble of the message with this id.
    Q_INVOKABLE void cancelFile(const QString& messageId);
    // A text bubble's copy action.
    Q_INVOKABLE void copyText(const QString& text);

signals:
    void receiverChanged();
    void peerChanged();
    void loadingChanged();
    void emptyChanged();
    void busyChanged();
    void dragHoverChanged();
    // An alert with the title, the message and one button `ok`.
    void alertRequested(const QString& title, const QString& message);
    // The view gives the focus back to the input.
    void focusInputRequested();
    void toastRequested(const QString& text);

private:
    enum class FileSource { picker, media, drop };

    void loadPeer();
    void finishHistoryLoad(QList<MessageModel> snapshot);
    void onMessage(const MessageModel& message);
    void onFileMessage(const MessageModel& message);
    void onTextMessage(const MessageModel& message);
    void onProgress(const QString& transferId, double progress);
    void cancelTransfer(const MessageFileModel& file, const MessageModel& message);
    void cancelPreparing(const MessageFileModel& file);
    void startSending(FileSource source, QStringList dropped);
    QCoro::Task<> sendFiles(FileSource source, QStringList dropped);
    QCoro::Task<> copy(QString text);
    void setLoading(bool loading);
    void setBusy(bool busy);
    QString ownDeviceId() const;

    QString receiverId_;
    ChatMessageListModel messages_;
    ChatScrollTracker scroll_;
    ChatFileActions fileActions_;
    std::optional<DeviceModel> peer_;
    bool encrypted_ = false;
    bool mounted_ = false;
    bool loading_ = true;
    bool historyLoaded_ = false;
    bool busy_ = false;
    bool dragHover_ = false;
    QDateTime openingTime_;
    std::unique_ptr<ClockTimer> historyWait_;
    QMetaObject::Connection messageSubscription_;
    QMetaObject::Connection progressSubscription_;
};

} // namespace tavlimo
