/*
 * Offers a file to a browser in two stages: sendFile copies the source into the transfer's send
 * folder, then offer issues a token and sends the browser a message holding the download path. One
 * transfer id ties together the copy, the chat message, the folder and the token. A failed or
 * cancelled copy goes through windUp, which removes the folder. Once offer has been entered, its
 * outcome is written to the chat message and the folder stays, because the browser fetches the
 * copy later.
 */
#include "app/core/services/file_service/web_transfer_manager.h"

#include "app/core/models/message_model.h"
#include "app/core/services/download_token_manager.h"
#include "app/core/services/file_service/file_chunk.h"
#include "app/core/services/file_service/transfer_link.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/path_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <stdexcept>

namespace tavlimo {

namespace {

QString encodedSegment(const QString& text)
{
    // Percent-encoding works on the UTF-8 bytes and yields plain ASCII, so the Latin-1 conversion
    // loses nothing. A "/" inside the text becomes "%2F" and cannot open a new path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// The members bind to the objects behind the struct's references, so the struct may be a temporary
// while those objects must outlive the manager.
WebTransferManager::WebTransferManager(Collaborators c, QObject* parent)
    : QObject(parent), link_(c.link), messageStore_(c.messageStore), paths_(c.paths), tokens_(c.tokens),
      devices_(c.devices), clock_(c.clock), copies_(c.messageStore, QStringLiteral("WebTransferManager"))
{
}

QString WebTransferManager::downloadPath(const QString& deviceId, const QString& transferId, const QString& fileName,
                                         const QString& token)
{
    // Device "d1", transfer "t1", name "a b.txt" and token "k" give
    // "/files/d1/t1/a%20b.txt?token=k".
    return QStringLiteral("/files/") + encodedSegment(deviceId) + u'/' + encodedSegment(transferId) + u'/'
           + encodedSegment(fileName) + QStringLiteral("?token=") + encodedSegment(token);
}

Json WebTransferManager::webFileSend(const QString& transferId, const QString& senderId, const QString& receiverId,
                                     const QString& fileName, qint64 fileSize, const QString& token,
                                     const QDateTime& now)
{
    Json message = Json::object();
    message["type"] = "web_file_send";
    message["protocolVersion"] = "1.0";
    message["transferId"] = json::toStd(transferId);
    message["timestamp"] = json::toStd(iso_time::formatUtc(now));
    message["senderId"] = json::toStd(senderId);
    message["receiverId"] = json::toStd(receiverId);
    message["fileName"] = json::toStd(fileName);
    message["fileSize"] = fileSize;
    message["url"] = json::toStd(downloadPath(receiverId, transferId, fileName, token));
    message["securityLevel"] = "token_protected";
    message["downloadToken"] = json::toStd(token);
    return message;
}

// The strings are taken by value because the coroutine's frame must own them across its
// suspensions.
QCoro::Task<> WebTransferManager::sendFile(QString path, QString deviceId)
{
    // Stays empty until an id is generated, which tells the handler below that a missing source
    // left nothing to wind up.
    QString transferId;
    bool offered = false;
    try {
        logger_.info(QStringLiteral("开始向浏览器发送文件: %1 → %2").arg(path, deviceId));
        const QFileInfo source(path);
        if (!source.isFile())
            throw std::runtime_error("文件不存在: " + path.toStdString());
        transferId = FileChunk::generateTransferId();
        const QString fileName = source.fileName();
        const qint64 fileSize = source.size();
        logger_.info(QStringLiteral("传输ID: %1, 文件名: %2, 大小: %3").arg(transferId, fileName).arg(fileSize));

        copies_.begin(transferId);
        messageStore_.addMessage(MessageModel::createPreparingFileMessage(fileName, fileSize, path, deviceId,
                                                                          link_.ownDeviceId(), transferId, clock_));
        co_await paths_.init();
        const QString copy = QDir(paths_.getSendFileDir(transferId)).filePath(fileName);
        const bool copied = co_await copies_.copy(path, copy, transferId, fileSize);
        // The cancel flag is read before the transfer is ended, and also after a full copy, so a
        // cancel that arrives late in the copy still prevents the offer.
        if (!copied || copies_.isCancelled(transferId)) {
            windUp(transferId, FileMessageStatus::cancelled);
            logger_.info(QStringLiteral("浏览器文件发送已取消: ") + transferId);
            co_return;
        }
        copies_.end(transferId);
        if (!QFileInfo::exists(copy))
            throw std::runtime_error("文件拷贝失败: " + copy.toStdString());
        // Set before the call, so that an exception from any point inside offer skips windUp.
        offered = true;
        co_await offer(transferId, deviceId, copy, fileName, fileSize);
    } catch (...) {
        logger_.severe(QStringLiteral("发送文件失败: ") + describeException(std::current_exception()));
        // An offer that went unheard keeps its copy and token (the message says it failed); any
        // earlier failure leaves nothing of the send behind.
        if (!transferId.isEmpty() && !offered)
            windUp(transferId, FileMessageStatus::failed);
        throw;
    }
}

QCoro::Task<> WebTransferManager::offer(QString transferId, QString deviceId, QString copy, QString fileName,
                                        qint64 fileSize)
{
    const auto device = devices_.getDeviceInfo(deviceId);
    // The token is tied to an address; a device that is unknown or has no recorded IP gets the
    // loopback address instead.
    const QString address = device && !device->ip().isEmpty() ? device->ip() : QStringLiteral("127.0.0.1");
    const QString token = tokens_.generateToken(transferId, deviceId, fileSize, address);
    const Json message = webFileSend(transferId, link_.ownDeviceId(), deviceId, fileName, fileSize, token, clock_.now());
    // The log line stops before the token. Cutting at the first "?" is exact because a "?" in the
    // file name was already encoded as "%3F".
    logger_.info(QStringLiteral("下载路径: ") + downloadPath(deviceId, transferId, fileName, token).section(u'?', 0, 0));

    const bool taken = link_.sendToDevice(deviceId, message);
    // The offer's fate is the message's: completed only once a connection of the browser took it.
    if (const auto stored = messageStore_.getMessageByTransferId(transferId)) {
        // The chat message is updated before the throw below, so a refused offer reads as failed
        // there too. Its path now points at the copy instead of the user's source file.
        MessageFileModel::Changes changes;
        changes.path = copy;
        changes.prepareProgress = 1.0;
        changes.status = taken ? FileMessageStatus::completed : FileMessageStatus::failed;
        messageStore_.updateMessage(stored->copyWith({.file = stored->file()->copyWith(changes)}));
    }
    if (!taken) {
        logger_.severe(QStringLiteral("文件传输信息发送失败（无可用连接或缺对端公钥）: ") + deviceId);
        throw std::runtime_error("Failed to send file info to " + deviceId.toStdString());
    }
    logger_.info(QStringLiteral("已向浏览器发送文件信息: ") + transferId);
    co_return;
}

void WebTransferManager::cancelPreparing(const QString& transferId)
{
    copies_.cancelPreparing(transferId);
}

// Must stay an ordinary function: sendFile calls it from a catch handler, where co_await is not
// allowed.
void WebTransferManager::windUp(const QString& transferId, FileMessageStatus status)
{
    copies_.end(transferId);
    if (const auto message = messageStore_.getMessageByTransferId(transferId))
        messageStore_.updateMessage(message->copyWithStatus(status));
    // An exception escaping from here would replace the one sendFile is about to rethrow, so a
    // folder that cannot be removed is only logged.
    try {
        QDir(paths_.getSendFileDir(transferId)).removeRecursively();
    } catch (...) {
        logger_.warning(QStringLiteral("删除发送目录失败: ") + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
