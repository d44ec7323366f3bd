/*
 * Turns text commands into calls on a messaging node and answers each with a line through
 * DeviceProcessPeer::say. Two paths run side by side: handle serves the verbs on request, while
 * observe follows the store's stream and records in seen_ what each transfer went through. HISTORY
 * reads that record, whereas STATUS asks the store for the present state. A send outlives its
 * command, so its outcome is reported later by a coroutine.
 */
#include "tests/support/transfer_commands.h"

#include "app/core/services/message_store_service.h"
#include "app/core/utils/async.h"
#include "tests/support/resident_memory.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace tavlimo::test {

qint64 peakResidentKib() { return ResidentMemory::peakKib(); }

TransferCommands::TransferCommands(MessagingNode& node) : node_(node)
{
    QObject::connect(node_.store.get(), &MessageStoreService::stream, &subscriptions_,
                     [this](const MessageModel& m) { observe(m); });
}

void TransferCommands::observe(const MessageModel& message)
{
    if (!message.file())
        return;
    const MessageFileModel& file = *message.file();
    // Creates the record on the first message of a transfer, so later messages with the same id
    // add to it.
    Seen& seen = seen_[file.transferId()];
    const QString status = memberName(file.status());
    // The stream may repeat a status, for instance with new progress, so only changes are kept:
    // preparing, transferring, transferring gives two entries. A status that returns after another
    // one is listed again.
    if (seen.statuses.isEmpty() || seen.statuses.last() != status)
        seen.statuses.append(status);
    // Counts messages strictly between start and end, so 0, 0.4, 0.8 and 1 while transferring add
    // two steps.
    if (file.status() == FileMessageStatus::transferring && file.transferProgress() > 0 && file.transferProgress() < 1)
        ++seen.progressSteps;
    // Later messages may repeat a final status; the flag keeps the FINAL line, with its time, to
    // the first one.
    if (isFinal(file.status()) && !seen.final) {
        seen.final = true;
        DeviceProcessPeer::say(QStringLiteral("FINAL %1 %2 %3")
                                   .arg(file.transferId(), status)
                                   .arg(QDateTime::currentMSecsSinceEpoch()));
    }
}

// Returns false for a verb it doesn't know, without saying anything, and true once a verb was
// taken, even if its answer is "none".
bool TransferCommands::handle(const QString& verb, const QString& rest)
{
    const QString first = rest.section(u' ', 0, 0);
    // Takes everything after the first space, so a path may contain spaces: "peer /a b.txt" splits
    // into "peer" and "/a b.txt".
    const QString second = rest.section(u' ', 1);
    if (verb == QLatin1String("SENDFILE")) {
        sendFile(first, second);
    } else if (verb == QLatin1String("CANCEL")) {
        cancel(first, second);
    } else if (verb == QLatin1String("STATUS")) {
        const auto message = node_.store->getMessageByTransferId(first);
        if (!message || !message->file())
            DeviceProcessPeer::say(QStringLiteral("STATUS %1 none").arg(first));
        else
            DeviceProcessPeer::say(QStringLiteral("STATUS %1 %2 %3")
                                       .arg(first, memberName(message->file()->status()))
                                       .arg(message->file()->transferProgress()));
    } else if (verb == QLatin1String("HISTORY")) {
        // value() doesn't add a record for an unknown id; the answer then has an empty status list
        // and 0 steps.
        const Seen seen = seen_.value(first);
        DeviceProcessPeer::say(
            QStringLiteral("HISTORY %1 %2 %3").arg(first, seen.statuses.join(u',')).arg(seen.progressSteps));
    } else if (verb == QLatin1String("RECEIVED")) {
        DeviceProcessPeer::say(QStringLiteral("RECEIVED ") + receivedListing());
    } else if (verb == QLatin1String("PARTIALS")) {
        DeviceProcessPeer::say(QStringLiteral("PARTIALS ") + partialListing());
    } else if (verb == QLatin1String("JOBS")) {
        DeviceProcessPeer::say(QStringLiteral("JOBS %1").arg(node_.files->transfers().getActiveTransfers().size()));
    } else if (verb == QLatin1String("CLEARFILES")) {
        // Removes the folders themselves along with their contents.
        for (const char* folder : {"/send_files", "/receive_files"})
            QDir(node_.root + QLatin1String(folder)).removeRecursively();
        DeviceProcessPeer::say(QStringLiteral("CLEARED"));
    } else if (verb == QLatin1String("RSS")) {
        DeviceProcessPeer::say(QStringLiteral("RSS %1").arg(peakResidentKib()));
    } else {
        return false;
    }
    return true;
}

void TransferCommands::sendFile(const QString& peer, const QString& path)
{
    QCoro::Task<> sending = node_.files->sendFile(path, peer);
    // The send has put its preparing message into the store before its first pause.
    // The newest message for the path is this send's; reading from the end keeps a thousand
    // sends from costing a million comparisons.
    QString transferId;
    const QList<MessageModel> messages = node_.store->getMessagesForDevice(peer);
    // Sending one path twice leaves two messages with that path, and the backward search picks the
    // later. If none matches, the id stays empty and SENDING is said without one.
    for (auto it = messages.crbegin(); it != messages.crend() && transferId.isEmpty(); ++it) {
        if (it->file() && it->file()->originalPath() == path)
            transferId = it->file()->transferId();
    }
    DeviceProcessPeer::say(QStringLiteral("SENDING ") + transferId);
    // The lambda captures nothing and takes the task and id as parameters: these are kept in the
    // coroutine's frame, while captures would die with the temporary lambda at the first pause. It
    // starts after SENDING is said, so SENT can't come before it. Catching everything turns a
    // failed send into a line instead of a lost exception.
    [](QCoro::Task<> task, QString id) -> QCoro::Task<> {
        try {
            co_await std::move(task);
            DeviceProcessPeer::say(QStringLiteral("SENT %1 ok").arg(id));
        } catch (...) {
            DeviceProcessPeer::say(
                QStringLiteral("SENT %1 failed %2").arg(id, describeException(std::current_exception())));
        }
    }(std::move(sending), transferId);
}

void TransferCommands::cancel(const QString& transferId, const QString& peer)
{
    cancelLikeTheChatScreen(node_, transferId, peer);
    DeviceProcessPeer::say(QStringLiteral("CANCELLED ") + transferId);
}

void cancelLikeTheChatScreen(MessagingNode& node, const QString& transferId, const QString& peer)
{
    MessageStoreService& store = *node.store;
    // An id the store doesn't know only skips this update; the peer is still told and the engine's
    // job still cancelled.
    if (const auto message = store.getMessageByTransferId(transferId))
        store.updateMessage(message->copyWithStatus(FileMessageStatus::cancelled));
    Json cancel = Json::object();
    cancel["type"] = "cancel_transfer";
    cancel["transferId"] = json::toStd(transferId);
    cancel["senderId"] = json::toStd(node.deviceId());
    cancel["receiverId"] = json::toStd(peer);
    node.server->sendToDevice(peer, cancel);
    node.files->transfers().cancelTransfer(transferId);
}

QString TransferCommands::receivedListing() const
{
    const QString root = node_.root + QStringLiteral("/receive_files");
    Json list = Json::array();
    // Hidden files are listed too, folders only through the paths of their files. A missing or
    // empty folder gives "[]", and the order of entries is the file system's, so it isn't fixed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // One execute bit, for owner, user, group or others, is enough to count as executable.
        const bool executable = info.permissions()
            & (QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        list.push_back(Json{{"path", json::toStd(QDir(root).relativeFilePath(info.filePath()))},
                            {"size", info.size()},
                            {"sha256", json::toStd(sha256Of(info.filePath()))},
                            {"executable", executable}});
    }
    return json::dump(list);
}

QString TransferCommands::partialListing() const
{
    const QString root = node_.root + QStringLiteral("/tmp/transfers");
    Json list = Json::array();
    // Unlike the received listing this includes folders, so an empty one left behind by a transfer
    // shows up.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        list.push_back(json::toStd(QDir(root).relativeFilePath(it.next())));
    return json::dump(list);
}

} // namespace tavlimo::test
