/*
 * Runs the chat with one device between mount() and unmount(). Mounting takes a snapshot of the
 * stored history and subscribes to the message stream and to transfer progress; after a short wait
 * the snapshot is merged with the rows that arrived meanwhile. Sent texts go into the store and
 * come back through the stream like received ones, so onMessage() is the common way into the list.
 * File sends run as a coroutine guarded by a busy flag. The mounted_ flag is shared by nearly all
 * of it: handlers and resumed coroutines check it before they touch the screen.
 */
#include "app/features/transfer/transfer_screen_state.h"

#include "app/core/services/crypto_service.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/unread_message_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/utils/debug_print.h"
#include "app/core/utils/async.h"
#include "app/features/common/file_transfers.h"
#include "app/features/common/lan_server_status.h"
#include "app/features/common/screen_services.h"
#include "app/features/device_list/device_list_model.h"
#include "app/l10n/app_localizations.h"

#include <QHash>
#include <QPointer>

#include <cmath>
#include <stdexcept>

namespace tavlimo {

namespace {

const Logger& logger()
{
    // The logger is built on first use, so it does not depend on the order in which static objects
    // are initialised.
    static const Logger log(QStringLiteral("TransferScreenState"));
    return log;
}

} // namespace

TransferScreenState::TransferScreenState(QObject* parent) : ScreenState(parent)
{
    // The id is asked for through a callback, since the services that provide it may be set after
    // construction.
    messages_.setOwnDeviceId([this] { return ownDeviceId(); });
    messages_.setTexts(&texts());
    connect(this, &ScreenState::textsChanged, this, [this] {
        messages_.setTexts(&texts());
        // Title and subtitle are translated texts announced by peerChanged, so a language switch
        // has to emit it even though the peer is the same.
        emit peerChanged();
    });
    connect(this, &ScreenState::servicesChanged, this, [this] {
        // Everything taken from the services is handed out again on each change, as the children
        // hold plain pointers to it. Without services the clock is null and the list falls back to
        // the system time.
        Clock* clock = services() ? &services()->clock() : nullptr;
        scroll_.setClock(clock);
        messages_.setNow([clock] { return clock ? clock->now() : QDateTime::currentDateTime(); });
        const ScreenServices::Parts* parts = services() ? &services()->parts() : nullptr;
        fileActions_.setParts({
            .dialogs = parts ? parts->fileDialogs : nullptr,
            .launcher = parts ? parts->fileLauncher : nullptr,
            .texts = [this]() -> const AppLocalizations& { return texts(); },
            .shown = [this] { return mounted_; },
        });
    });
    // The lambda is copied into both connections below. The shared pointer gives the copies one
    // common flag, so emptyChanged is emitted only when the list really turns from empty to filled
    // or back, not for each inserted row. It starts as true because the list starts without rows.
    auto emptyMayHaveChanged = [this, wasEmpty = std::make_shared<bool>(true)] {
        if (*wasEmpty == empty())
            return;
        *wasEmpty = empty();
        emit emptyChanged();
    };
    connect(&messages_, &QAbstractItemModel::modelReset, this, emptyMayHaveChanged);
    connect(&messages_, &QAbstractItemModel::rowsInserted, this, emptyMayHaveChanged);
}

TransferScreenState::~TransferScreenState()
{
    unmount();
}

void TransferScreenState::setReceiverId(const QString& id)
{
    if (receiverId_ == id)
        return;
    // This only stores and announces the id. Peer, history and subscriptions are looked up with it
    // in mount(), so it has to be set before that.
    receiverId_ = id;
    emit receiverChanged();
}

QString TransferScreenState::ownDeviceId() const
{
    // The result is empty while there are no services or no server. Callers compare it with
    // receiver ids to recognise received messages.
    return services() && services()->parts().server ? services()->parts().server->deviceId() : QString();
}

QString TransferScreenState::title() const
{
    return peer_ ? DeviceListModel::displayName(*peer_) : texts().connection();
}

QString TransferScreenState::subtitle() const
{
    if (!peer_)
        return {};
    return peer_->isWebDevice() ? texts().webDevice() : texts().deviceOnline();
}

void TransferScreenState::setDragHover(bool hover)
{
    if (dragHover_ == hover)
        return;
    dragHover_ = hover;
    emit dragHoverChanged();
}

void TransferScreenState::loadPeer()
{
    // The record and the encryption state are read once per mount. Without a registry or a record
    // peer_ is empty, and title() and subtitle() use their fallbacks.
    const ScreenServices::Parts& parts = services()->parts();
    peer_ = parts.registry ? parts.registry->device(receiverId_) : std::nullopt;
    encrypted_ = parts.crypto && parts.crypto->hasEncryptedConnection(receiverId_);
    emit peerChanged();
}

void TransferScreenState::mount()
{
    // Once mounted_ is true, services and message store are known to have been there, which is why
    // later code uses them without a check. A second mount() without unmount() does nothing, so no
    // subscription is doubled.
    if (mounted_ || !services() || !services()->parts().messages)
        return;
    mounted_ = true;
    const ScreenServices::Parts& parts = services()->parts();
    // This must be set before the subscription below, because onMessage() compares text timestamps
    // with it.
    openingTime_ = services()->clock().now();
    loadPeer();

    setLoading(true);
    if (!historyLoaded_) {
        // The snapshot is taken now and not when the wait ends. What arrives in between comes
        // through the stream and is merged in finishHistoryLoad().
        QList<MessageModel> snapshot = parts.messages->getMessagesForDevice(receiverId_);
        historyWait_ = services()->clock().schedule(
            kHistoryWait, [this, snapshot = std::move(snapshot)] { finishHistoryLoad(snapshot); });
    } else {
        // The rows of an earlier mount are still in messages_, so the history is not read a second
        // time.
        setLoading(false);
    }

    // The handles are kept so that unmount() can cut exactly these connections; the senders belong
    // to the services and are not destroyed with the screen.
    messageSubscription_ = connect(parts.messages->getDeviceMessageStream(receiverId_), &DeviceMessageStream::message,
                                   this, &TransferScreenState::onMessage);
    if (parts.transfers)
        progressSubscription_ =
            connect(parts.transfers, &FileTransfers::progress, this, &TransferScreenState::onProgress);
}

void TransferScreenState::unmount()
{
    // The flag falls first, so whatever still runs sees the screen as gone. Rows and
    // historyLoaded_ stay for the next mount. If the wait had not ended, historyLoaded_ is still
    // false and the next mount takes a fresh snapshot. Disconnecting a handle that was never
    // connected does nothing, so this can run at any time, also from the destructor.
    mounted_ = false;
    historyWait_.reset();
    scroll_.stop();
    QObject::disconnect(messageSubscription_);
    QObject::disconnect(progressSubscription_);
}

void TransferScreenState::finishHistoryLoad(QList<MessageModel> snapshot)
{
    historyLoaded_ = true;
    if (!mounted_)
        return;
    // What the stream announced during the wait is newer than the snapshot: it replaces the
    // snapshot's copy of the same message, and what the snapshot lacks follows it.
    QList<MessageModel> merged = snapshot;
    // With A and B stored, and a newer B and a C announced during the wait, the result is A, the
    // newer B, C.
    for (const MessageModel& live : messages_.messages()) {
        const auto same = std::find_if(merged.begin(), merged.end(),
                                       [&](const MessageModel& stored) { return stored.id() == live.id(); });
        if (same != merged.end())
            *same = live;
        else
            merged.append(live);
    }
    messages_.replaceAll(merged);
    setLoading(false);

    const QString own = ownDeviceId();
    QList<MessageModel> received;
    // Only the snapshot is searched for received messages: those that came by the stream were
    // already marked as read one by one in onMessage().
    for (const MessageModel& message : snapshot)
        if (message.receiverId() == own)
            received << message;
    if (!received.isEmpty() && services()->parts().unread)
        services()->parts().unread->markMessagesAsReadFromList(receiverId_, received);
}

void TransferScreenState::onMessage(const MessageModel& message)
{
    if (!mounted_)
        return;
    // A text from before the opening belongs to the history and is ignored here. File messages
    // pass whatever their age, because a transfer keeps changing a message that was created
    // earlier.
    if (message.type() != MessageType::file && message.timestamp() < openingTime_)
        return;
    // The chat is on the screen, so a message addressed to this device counts as read on arrival.
    if (message.receiverId() == ownDeviceId() && services()->parts().unread)
        services()->parts().unread->markMessageAsRead(receiverId_, message.id());
    if (isFileMessage(message))
        onFileMessage(message);
    else
        onTextMessage(message);
}

void TransferScreenState::onTextMessage(const MessageModel& message)
{
    // The store announces a text again when its status changes (a send no connection took):
    // the bubble changes in place instead of showing twice.
    const std::optional<MessageModel> shown = messages_.message(message.id());
    // The same id alone is not enough: sender and content must match too, otherwise the message is
    // appended as a new row.
    if (shown && shown->senderId() == message.senderId() && shown->content() == message.content()) {
        messages_.replace(message);
        return;
    }
    messages_.append(message);
    scroll_.messageArrived();
}

void TransferScreenState::onFileMessage(const MessageModel& message)
{
    // A file message without file details has nothing to show or update.
    if (!message.file())
        return;
    const std::optional<MessageModel> shown = messages_.message(message.id());
    if (!shown) {
        messages_.append(message);
        scroll_.messageArrived();
        return;
    }
    // For a known row only the transfer's changing values are taken over; the rest of the row
    // stays as shown. An empty path is passed as nullopt and not as a value, so an update without
    // a path does not hand an empty one to copyWith().
    const MessageFileModel& incoming = *message.file();
    MessageFileModel::Changes changes{
        .path = incoming.path().isEmpty() ? std::nullopt : std::optional(incoming.path()),
        .transferProgress = incoming.transferProgress(),
        .prepareProgress = incoming.prepareProgress(),
        .status = incoming.status(),
        .transferSpeed = incoming.transferSpeed(),
        .remainingTime = incoming.remainingTime(),
    };
    // A row that has no file details yet takes the incoming ones as its base.
    const MessageFileModel current = shown->file() ? *shown->file() : incoming;
    messages_.replace(shown->copyWith({.file = current.copyWith(changes)}));
}

void TransferScreenState::onProgress(const QString& transferId, double progress)
{
    if (!mounted_)
        return;
    // The loop walks over its own copy of the list, because replace() changes the model while it
    // runs.
    const QList<MessageModel> shown = messages_.messages();
    for (const MessageModel& message : shown) {
        if (!isFileMessage(message) || !message.file() || message.file()->transferId() != transferId)
            continue;
        // Small steps are skipped to spare the list needless updates: from 0.40, a report of 0.405
        // is ignored and one of 0.42 goes through.
        if (std::abs(progress - message.file()->transferProgress()) <= kProgressStep)
            continue;
        // The stored message is preferred because it may hold more than the new progress. If there
        // is none, or it has another id, the shown row is copied with the progress alone.
        const std::optional<MessageModel> stored = services()->parts().messages->getMessageByTransferId(transferId);
        // The stored message keeps this row's id, so the row changes in place.
        const MessageModel next = stored && stored->id() == message.id() ? *stored : message.copyWithProgress(progress);
        messages_.replace(next);
    }
}

void TransferScreenState::sendText(const QString& text)
{
    if (text.isEmpty() || !mounted_)
        return;
    const ScreenServices::Parts& parts = services()->parts();
    const MessageModel message =
        MessageModel::createTextMessage(text, receiverId_, ownDeviceId(), services()->clock());
    // The message is stored before it is sent, so that a failed send has an entry to update. No
    // row is added here: it appears when the store announces the message and onMessage() receives
    // it.
    parts.messages->addMessage(message);
    // A missing server counts as a failed send.
    const bool sent = parts.server && parts.server->sendToDevice(receiverId_, message.toJson());
    debugPrint(QStringLiteral("发送文本消息结果: ") + (sent ? QStringLiteral("true") : QStringLiteral("false")));
    // A text that no connection took would otherwise look like it is on its way forever.
    if (!sent)
        parts.messages->updateMessage(message.copyWith({.status = MessageStatus::failed}));
    // Only the length is passed on, in UTF-16 units, not the text itself.
    if (parts.trackSendText)
        parts.trackSendText(text.size());
    scroll_.scrollToBottom();
    emit focusInputRequested();
}

void TransferScreenState::pickAndSendFile() { startSending(FileSource::picker, {}); }

void TransferScreenState::pickAndSendMedia() { startSending(FileSource::media, {}); }

void TransferScreenState::handleDroppedFiles(const QList<QUrl>& urls)
{
    // URLs that are not local files are left out. If none remain, startSending() still runs with
    // an empty list and sends nothing.
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths << url.toLocalFile();
    startSending(FileSource::drop, paths);
}

void TransferScreenState::startSending(FileSource source, QStringList dropped)
{
    // The three sends share one flag: while one runs, the buttons and a drop do nothing.
    if (busy_ || !mounted_)
        return;
    // The flag must be set before the coroutine starts, since that runs at once up to its first
    // wait and may even finish there. Set afterwards, it would stay true.
    setBusy(true);
    if (source == FileSource::drop)
        setDragHover(false);
    startDetached(sendFiles(source, std::move(dropped)), logger(), {});
}

QCoro::Task<> TransferScreenState::sendFiles(FileSource source, QStringList dropped)
{
    // The screen can be destroyed while a dialog or a transfer is awaited. After each co_await the
    // object is therefore reached only through this guarded pointer, and services and receiver are
    // used from the local copies made here.
    QPointer<TransferScreenState> self(this);
    const ScreenServices::Parts parts = services()->parts();
    // The copy keeps all files of one send with the same device, even if receiverId_ changes in
    // the meantime.
    const QString receiver = receiverId_;
    const QString lead = source == FileSource::picker  ? QStringLiteral("发送文件失败: ")
                         : source == FileSource::media ? QStringLiteral("发送媒体失败: ")
                                                       : QStringLiteral("发送拖拽文件失败: ");
    try {
        QStringList paths = std::move(dropped);
        if (source != FileSource::drop) {
            if (!parts.fileDialogs)
                throw std::runtime_error("no file dialog");
            // Two statements: g++ 12 miscompiles a conditional with a co_await in each arm.
            if (source == FileSource::picker)
                paths = co_await parts.fileDialogs->pickFiles();
            else
                paths = co_await parts.fileDialogs->pickMedia();
        }
        // The try block encloses the whole loop, so the first failure ends the send and the
        // remaining paths are not tried. An empty list sends nothing and raises no alert.
        for (const QString& path : paths) {
            if (!parts.transfers)
                throw std::runtime_error("no file transfer engine");
            // One after another: each hand-over lasts until its transfer has ended.
            co_await parts.transfers->sendFile(path, receiver);
            // Only a drop scrolls here, after each file has ended.
            if (source == FileSource::drop && self && self->mounted_)
                self->scroll_.scrollToBottom();
        }
    } catch (...) {
        const QString reason = describeException(std::current_exception());
        debugPrint(lead + reason);
        if (self && self->mounted_)
            emit self->alertRequested(self->texts().transferFailed(), reason);
    }
    // This is reached after success and after a failure alike, because the catch block above takes
    // every exception.
    if (self && self->mounted_)
        self->setBusy(false);
}

void TransferScreenState::cancelFile(const QString& messageId)
{
    if (!mounted_)
        return;
    const std::optional<MessageModel> message = messages_.message(messageId);
    if (!message || !message->file())
        return;
    const MessageFileModel& file = *message->file();
    // The status decides the way: a running transfer also has to be ended at the peer, while
    // preparation is ended by the local engine alone. With any other status nothing happens.
    if (file.status() == FileMessageStatus::transferring)
        cancelTransfer(file, *message);
    else if (file.status() == FileMessageStatus::preparing)
        cancelPreparing(file);
}

void TransferScreenState::cancelTransfer(const MessageFileModel& file, const MessageModel& message)
{
    // Store, row, peer and engine all have to learn of the cancellation. The store and the peer
    // know the transfer by this id, so without one nothing is changed.
    const QString transferId = file.transferId();
    if (transferId.isEmpty()) {
        debugPrint(QStringLiteral("取消传输：消息没有传输ID"));
        return;
    }
    const ScreenServices::Parts& parts = services()->parts();
    if (const std::optional<MessageModel> stored = parts.messages->getMessageByTransferId(transferId))
        parts.messages->updateMessage(stored->copyWithStatus(FileMessageStatus::cancelled));
    // The row is set directly as well, so the bubble shows the cancellation even if the store has
    // no message for this transfer.
    messages_.replace(message.copyWithStatus(FileMessageStatus::cancelled));
    // The peer stops its side of the transfer, whichever side sends the file.
    Json cancel;
    cancel["type"] = "cancel_transfer";
    cancel["transferId"] = json::toStd(transferId);
    cancel["senderId"] = json::toStd(ownDeviceId());
    cancel["receiverId"] = json::toStd(receiverId_);
    if (parts.server)
        parts.server->sendToDevice(receiverId_, cancel);
    if (parts.transfers)
        parts.transfers->cancelTransfer(transferId);
}

void TransferScreenState::cancelPreparing(const MessageFileModel& file)
{
    const QString transferId = file.transferId();
    if (transferId.isEmpty()) {
        debugPrint(QStringLiteral("取消准备：消息没有传输ID"));
        return;
    }
    const ScreenServices::Parts& parts = services()->parts();
    // The engine is told whether the peer is a web device; without a registry it counts as an
    // ordinary one. The row is not changed here.
    const bool web = parts.registry && parts.registry->isWebDevice(receiverId_);
    if (parts.transfers)
        parts.transfers->cancelPreparing(transferId, web);
}

void TransferScreenState::copyText(const QString& text)
{
    // The mounted_ check comes first because it vouches for the services behind it. Without a copy
    // function the request is ignored.
    if (mounted_ && services()->parts().copyText)
        startDetached(copy(text), logger(), QStringLiteral("复制消息失败: "));
}

QCoro::Task<> TransferScreenState::copy(QString text)
{
    // The text is taken by value, since the caller's reference may be gone once the coroutine
    // waits. An exception from the copy leaves before the toast, so success is reported only after
    // the copy has finished.
    QPointer<TransferScreenState> self(this);
    co_await services()->parts().copyText(text);
    if (self && self->mounted_)
        emit self->toastRequested(self->texts().messageCopied());
}

void TransferScreenState::setLoading(bool loading)
{
    // loading_ starts as true, so the first mount emits nothing here and the first signal comes
    // when the history is in place.
    if (loading_ == loading)
        return;
    loading_ = loading;
    emit loadingChanged();
}

void TransferScreenState::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

} // namespace tavlimo
