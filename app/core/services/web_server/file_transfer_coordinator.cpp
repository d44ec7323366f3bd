/*
 * Turns peers' file-transfer messages into work on the file service, updates of chat messages, and
 * replies. A receive starts in handleFileInfo, which creates the job and its chat message. Chunks
 * then come either as encrypted messages or as a file_chunk_meta followed by a binary frame, and
 * both roads end in checkTransferCompletion. For sends, the peer's chunk confirmations and final
 * verdict are passed on to the sending side. Where a message claims a sender id, the connection's
 * authorised id takes precedence. The handlers share the job table, completing_ and
 * recentCompletions_.
 */
#include "app/core/services/web_server/file_transfer_coordinator.h"

#include "app/core/models/message_model.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/file_service/chunk_geometry.h"
#include "app/core/services/file_service/file_chunk.h"
#include "app/core/services/file_service/file_service.h"
#include "app/core/services/file_service/receive_limit_reached.h"
#include "app/core/services/file_service/transfer_path_sanitizer.h"
#include "app/core/services/message_store_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/iso_time.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>

#include <stdexcept>

namespace tavlimo {

namespace {

// Why a chunk's maker gave no bytes.
constexpr int kUndecryptable = 1;
// A ChunkRefusal carries one of these two numbers back from the maker, and
// handleEncryptedFileChunk chooses its reply by it.
constexpr int kChecksumMismatch = 2;

// Stands for a sender that gives no id in file_info. Several browsers can carry it at once, so
// cancelActiveTransfersForConnection also compares connection ids.
const QString kBrowserDevice = QStringLiteral("web_device_browser");

// Typed reads of a peer's message: a required key that is missing, or any key that holds
// another type, ends the handler.
class Fields {
public:
    // Keeps a reference to the message instead of a copy, so the message must outlive the reader.
    explicit Fields(const Json& message) : message_(message) {}

    QString text(const char* key) const
    {
        // optionalText has already thrown if the value has another type, so an empty result here
        // means missing or null.
        const auto value = optionalText(key);
        if (!value)
            throw std::invalid_argument(std::string("\"") + key + "\" is missing");
        return *value;
    }
    std::optional<QString> optionalText(const char* key) const
    {
        const Json* value = find(key);
        if (!value)
            return std::nullopt;
        if (!value->is_string())
            throw std::invalid_argument(std::string("\"") + key + "\" is not text");
        return json::toQString(value->get<std::string>());
    }
    qint64 integer(const char* key) const
    {
        const auto value = optionalInteger(key);
        if (!value)
            throw std::invalid_argument(std::string("\"") + key + "\" is missing");
        return *value;
    }
    std::optional<qint64> optionalInteger(const char* key) const
    {
        const Json* value = find(key);
        if (!value)
            return std::nullopt;
        // Two kinds of number fail here: one written as a fraction, such as 3.0, and an unsigned
        // one above INT64_MAX. Without the second test 9223372036854775808 would turn negative in
        // the conversion to qint64.
        if (!value->is_number_integer() || (value->is_number_unsigned() && value->get<quint64>() > quint64(INT64_MAX)))
            throw std::invalid_argument(std::string("\"") + key + "\" is not an integer");
        return value->get<qint64>();
    }
    bool flag(const char* key, bool fallback) const
    {
        // Only an absent key or null gives the fallback; the text "true" throws.
        const Json* value = find(key);
        if (!value)
            return fallback;
        if (!value->is_boolean())
            throw std::invalid_argument(std::string("\"") + key + "\" is not a boolean");
        return value->get<bool>();
    }
    // The raw value, or null when absent.
    Json raw(const char* key) const
    {
        const Json* value = find(key);
        return value ? *value : Json();
    }

private:
    const Json* find(const char* key) const
    {
        // A message that is not an object has no fields, so a required read on it reports
        // "missing" instead of failing inside the JSON library. Below, JSON null is treated like
        // an absent key.
        if (!message_.is_object())
            return nullptr;
        const auto it = message_.find(key);
        return it == message_.end() || it->is_null() ? nullptr : &*it;
    }

    const Json& message_;
};

QString keysOf(const Json& message)
{
    // Collects key names and no values, so a log line made from it shows the message's shape
    // without its contents. {"size": 5} gives "[size]", and a message that is not an object gives
    // "[]".
    QStringList keys;
    if (message.is_object()) {
        for (auto it = message.begin(); it != message.end(); ++it)
            keys.append(json::toQString(it.key()));
    }
    return QStringLiteral("[") + keys.join(QStringLiteral(", ")) + QStringLiteral("]");
}

std::optional<QString> extensionOf(const QString& fileName)
{
    // Only the part after the last dot counts: "photo.JPG" gives "jpg", "backup.tar.gz" gives
    // "gz", and "README" gives nothing.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix.isEmpty() ? std::nullopt : std::optional<QString>(suffix);
}

std::optional<QString> nonEmpty(const QString& text)
{
    // Turns the empty id of a connection without an authorised identity into an absent one before
    // the resolve functions compare ids.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// serverDeviceId and send are called without a check and must be set; trackReceiveFile may stay
// empty, since it is tested before use. serverDeviceId is a callback, so the id is asked for anew
// whenever it is needed.
FileTransferCoordinator::FileTransferCoordinator(Collaborators c)
    : files_(c.files), messageStore_(c.messageStore), serverDeviceId_(std::move(c.serverDeviceId)),
      send_(std::move(c.send)), clock_(c.clock), trackReceiveFile_(std::move(c.trackReceiveFile)),
      recentCompletions_(c.clock)
{
}

// The authorised id wins whenever there is one: authorised "A" with claim "B" gives "A", and "B"
// stands only without an authorised id. Both the ownership of a receive and the address of its
// replies follow from the result, so they stay in step.
QString FileTransferCoordinator::resolveAttributedSenderId(const std::optional<QString>& authorizedId,
                                                           const QString& claimedId)
{
    return authorizedId && !authorizedId->isEmpty() ? *authorizedId : claimedId;
}

// Compares only when both ids are known. Authorised "A" against peer "B" is a mismatch, "A"
// against "A" is allowed, and a missing or empty id on either side gives unknownAllow, kept apart
// from a proven match.
TransferOwnershipDecision FileTransferCoordinator::resolveTransferOwnership(const std::optional<QString>& authorizedId,
                                                                            const std::optional<QString>& peerId)
{
    if (!authorizedId || authorizedId->isEmpty() || !peerId || peerId->isEmpty())
        return TransferOwnershipDecision::unknownAllow;
    return *authorizedId == *peerId ? TransferOwnershipDecision::allow : TransferOwnershipDecision::denyPeerMismatch;
}

// ---------------------------------------------------------------------------------------------
// Replies

Json FileTransferCoordinator::replyHeader(const char* type, const QString& transferId) const
{
    // Holds the fields that file_info_ack, chunk_received and transfer_confirmed have in common;
    // the two device ids come separately from addRouting, which needs the recipient.
    Json reply = Json::object();
    reply["type"] = type;
    reply["protocolVersion"] = "1.0";
    reply["transferId"] = json::toStd(transferId);
    return reply;
}

void FileTransferCoordinator::addRouting(Json& reply, const QString& recipient) const
{
    // Asked for on each reply and not remembered, so an id that becomes known later appears in the
    // replies sent after that.
    reply["senderId"] = json::toStd(serverDeviceId_());
    reply["receiverId"] = json::toStd(recipient);
}

void FileTransferCoordinator::sendFileInfoAck(const QString& transferId, const QString& recipient, bool accepted)
{
    Json reply = replyHeader("file_info_ack", transferId);
    reply["accepted"] = accepted;
    reply["readyForTransfer"] = accepted;
    // The chunk size goes out only with an acceptance. A refusal carries the same reason for a
    // malformed id and for a reached receive limit, so the sender cannot tell the two apart.
    if (accepted)
        reply["supportedChunkSize"] = kSupportedChunkSize;
    else
        reply["reason"] = "invalid_transfer_id";
    addRouting(reply, recipient);
    reply["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
    send_(recipient, reply);
}

void FileTransferCoordinator::sendChunkConfirmation(const QString& transferId, qint64 chunkIndex,
                                                    const QString& recipient, bool match, const QString& errorText)
{
    Json reply = replyHeader("chunk_received", transferId);
    reply["chunkIndex"] = chunkIndex;
    reply["checksumMatch"] = match;
    reply["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
    addRouting(reply, recipient);
    // The error text goes out only with a refusal; when the chunk matched, errorText is ignored
    // and the key is left out.
    if (!match) {
        reply["errorMessage"] = json::toStd(errorText);
        logger_.warning(QStringLiteral("发送块确认失败消息: transferId=%1, chunkIndex=%2, error=%3")
                            .arg(transferId)
                            .arg(chunkIndex)
                            .arg(errorText));
    }
    send_(recipient, reply);
    if (match)
        logger_.fine(QStringLiteral("已发送块确认: transferId=%1, chunkIndex=%2").arg(transferId).arg(chunkIndex));
}

void FileTransferCoordinator::sendTransferConfirmed(const QString& transferId, const QString& recipient, bool success,
                                                    const QString& pathOrError, ChunkRoad road, bool withPath)
{
    Json reply = replyHeader("transfer_confirmed", transferId);
    reply["success"] = success;
    // pathOrError is the saved file's path on success and the error text on failure. withPath is
    // false for a late chunk, when the path is no longer at hand, so the key is left out instead
    // of being sent empty.
    if (success && withPath)
        reply["filePath"] = json::toStd(pathOrError);
    else if (!success)
        reply["errorMessage"] = json::toStd(pathOrError);
    // The key is absent, not false, on the binary road and for failures.
    if (success && road == ChunkRoad::encrypted)
        reply["encrypted"] = true;
    addRouting(reply, recipient);
    reply["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
    send_(recipient, reply);
}

// ---------------------------------------------------------------------------------------------
// Ownership

std::optional<QString> FileTransferCoordinator::transferPeer(const QString& transferId, bool consultMessageStore) const
{
    try {
        // The job is asked first, peerDeviceId before senderDeviceId, and the chat message only
        // after that, because the message can outlast its job. An empty id is passed over, and the
        // search goes on to the next source.
        if (const auto job = files_.transfers().getJobByKey(transferId)) {
            if (job->peerDeviceId() && !job->peerDeviceId()->isEmpty())
                return job->peerDeviceId();
            // A receive job remembers who announced it.
            if (job->senderDeviceId() && !job->senderDeviceId()->isEmpty())
                return job->senderDeviceId();
        }
        if (consultMessageStore) {
            if (const auto message = messageStore_.getMessageByTransferId(transferId)) {
                // A chat message names both ends, and the peer is the one that is not this server.
                // With server "S", sender "S" and receiver "P" give "P"; sender "P" and receiver
                // "S" give "P" as well.
                const QString peer
                    = message->senderId() == serverDeviceId_() ? message->receiverId() : message->senderId();
                if (!peer.isEmpty())
                    return peer;
            }
        }
    } catch (...) {
        logger_.fine(QStringLiteral("解析传输对端失败（按未知处理，放行）: ") + describeException(std::current_exception()));
    }
    return std::nullopt;
}

bool FileTransferCoordinator::ownershipAllows(const QString& label, const QString& transferId,
                                              const QString& authorizedId, bool consultMessageStore) const
{
    // Only a proven mismatch refuses; the other two outcomes let the message through.
    // consultMessageStore decides whether a transfer whose job is gone can still be matched
    // through its chat message, and label serves the log alone.
    const auto decision = resolveTransferOwnership(nonEmpty(authorizedId), transferPeer(transferId, consultMessageStore));
    if (decision != TransferOwnershipDecision::denyPeerMismatch)
        return true;
    logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 连接（授权身份 %1）想对 transferId=%2 发 %3，但该传输的对端不是它 —— 丢弃")
                        .arg(authorizedId, transferId, label));
    return false;
}

bool FileTransferCoordinator::controlMessageOwnershipAllows(const QString& transferId, const QString& authorizedId) const
{
    return ownershipAllows(QStringLiteral("web_file_received"), transferId, authorizedId);
}

std::shared_ptr<FileTransferJob> FileTransferCoordinator::receiveJobFrom(const QString& transferId,
                                                                         const QString& sender,
                                                                         const QString& label) const
{
    // Stricter than ownershipAllows: the job must exist, be a receive, and have been announced by
    // exactly this sender. Null stands for a missing job as well as for a refused one, so callers
    // that answer the two differently look the job up beforehand.
    const auto job = files_.transfers().getJobByKey(transferId);
    if (!job)
        return nullptr;
    // A job without a sender compares as the empty string, which a non-empty sender does not
    // equal.
    if (job->isSend() || job->senderDeviceId().value_or(QString()) != sender) {
        logger_.warning(QStringLiteral("🔒 SECURITY(L-1): %1 来自 %2，但 transferId=%3 不是它发起的接收 —— 丢弃")
                            .arg(label, sender, transferId));
        return nullptr;
    }
    return job;
}

// ---------------------------------------------------------------------------------------------
// Receive side

QCoro::Task<> FileTransferCoordinator::handleFileInfo(Json message, QString authorizedId, QString connectionId)
{
    // The parameters are taken by value because the coroutine still uses them after a suspension,
    // when the caller's own objects may be gone.
    try {
        // Logged before a field is read, so a message that then fails a check still leaves its key
        // names in the log.
        logger_.info(QStringLiteral("file_info 字段: ") + keysOf(message));
        const Fields fields(message);
        const QString fileName = fields.text("filename");
        const qint64 size = fields.integer("size");
        const std::optional<qint64> announcedChunks = fields.optionalInteger("totalChunks");
        const QString transferId = fields.text("transferId");
        const std::optional<QString> hash = fields.optionalText("hash");
        const Json chunkSize = fields.raw("chunkSize");
        // A senderId of another type is treated like a missing one, whereas the fields above
        // throw. In both cases, and for empty text, the browser id stands in.
        QString claim = message.contains("senderId") && message["senderId"].is_string()
            ? json::toQString(message["senderId"].get<std::string>())
            : kBrowserDevice;
        if (claim.isEmpty())
            claim = kBrowserDevice;
        const QString sender = resolveAttributedSenderId(nonEmpty(authorizedId), claim);
        if (sender != claim)
            logger_.warning(QStringLiteral("🔒 SECURITY(L-1): file_info 自报发送者 %1 与本连接被授权的身份 %2 不符 —— 按授权身份归属并回执")
                                .arg(claim, authorizedId));

        // Checked before the id serves as a job key or goes into a file path. The sender gets a
        // refusal, not silence.
        if (!TransferPathSanitizer::isValidTransferId(transferId)) {
            logger_.warning(QStringLiteral("🔒 SECURITY(R9): file_info 的 transferId 形状非法，拒绝本次传输 (发送者: %1)").arg(sender));
            sendFileInfoAck(transferId, sender, false);
            co_return;
        }
        // From here on the cleaned name is the one used, for the job, the path and the chat
        // message. Of the raw name just its length is logged.
        const QString name = TransferPathSanitizer::sanitizeFileName(fileName);
        if (name != fileName)
            logger_.warning(QStringLiteral("🔒 SECURITY(R9): file_info 文件名已净化 (原长 %1 → 「%2」, 发送者: %3)")
                                .arg(fileName.size())
                                .arg(name, sender));
        logger_.info(QStringLiteral("收到文件信息: %1, 大小: %2, 块数: %3, 发送者: %4, transferId: %5")
                         .arg(name)
                         .arg(size)
                         .arg(announcedChunks ? QString::number(*announcedChunks) : QStringLiteral("null"))
                         .arg(sender, transferId));

        // A repeated announcement never restarts a running receive: its sender is told again
        // that the transfer is on, anyone else is turned away.
        if (const auto running = files_.transfers().getJobByKey(transferId)) {
            // Either branch returns before startReceivingFile and before a chat message is
            // created, so a repeated file_info leaves one job and one message. If the id belongs
            // to a send or to another sender's receive, no reply goes out.
            if (!running->isSend() && running->senderDeviceId() == sender) {
                logger_.info(QStringLiteral("重复的 file_info，传输已在进行，再次确认: ") + transferId);
                sendFileInfoAck(transferId, sender, true);
            } else {
                logger_.warning(QStringLiteral("🔒 SECURITY(R9): file_info 的 transferId=%1 已属于另一个传输，丢弃 (发送者: %2)")
                                    .arg(transferId, sender));
            }
            co_return;
        }

        // Without a count the sender's own chunk size gives it; any other count would describe
        // a file this receive could never complete.
        qint64 totalChunks = 0;
        // An announced count takes precedence over one derived from the chunk size. If neither is
        // given, startReceivingFile gets 0.
        if (announcedChunks)
            totalChunks = *announcedChunks;
        else if (chunkSize.is_number_integer())
            totalChunks = ChunkGeometry::chunkCount(size, chunkSize.get<qint64>());
        try {
            // Only ReceiveLimitReached is answered with a refusal; another exception goes to the
            // outer handler, which logs it and sends nothing. The chat message does not exist yet,
            // so a refused transfer leaves none behind.
            co_await files_.startReceivingFile(name, size, chunkSize, hash, totalChunks, transferId, sender,
                                               connectionId);
        } catch (const ReceiveLimitReached&) {
            // The refusal has one form on the wire: the sender learns that it is refused, the
            // log says why.
            sendFileInfoAck(transferId, sender, false);
            co_return;
        }

        const QString finalPath = co_await files_.receiving().getReceiveFilePath(transferId, name);
        const MessageModel chat
            = MessageModel::createFileMessage(name, size, finalPath, serverDeviceId_(), sender, transferId, clock_);
        // Must come before the acknowledgement: the sender may start on its chunks once accepted,
        // and checkTransferCompletion finishes a transfer only if it finds this message by
        // transferId.
        messageStore_.addMessage(chat);
        logger_.info(QStringLiteral("已创建文件消息: ") + chat.id());
        logger_.info(QStringLiteral("发送文件信息确认: ") + transferId);
        sendFileInfoAck(transferId, sender, true);
        logger_.info(QStringLiteral("文件信息确认已发送: ") + transferId);
    } catch (...) {
        logger_.severe(QStringLiteral("处理文件信息失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> FileTransferCoordinator::handleFileChunkMeta(Json message, QString authorizedId)
{
    try {
        // Describes a chunk ahead of its bytes. handleFileChunkBinaryData takes the checksum from
        // what is saved here and gives up on a chunk that has no entry, so this message must be
        // handled before its binary frame.
        const Fields fields(message);
        const QString transferId = fields.text("transferId");
        const qint64 chunkIndex = fields.integer("chunkIndex");
        const bool isLast = fields.flag("isLast", false);
        // A missing checksum is saved as empty text, which the binary road takes as nothing to
        // compare.
        const QString checksum = fields.optionalText("checksum").value_or(QString());
        const QString claim = json::stringField(message, "senderId").value_or(QString());
        const QString sender = resolveAttributedSenderId(nonEmpty(authorizedId), claim);
        if (sender != claim)
            logger_.warning(QStringLiteral("🔒 SECURITY(L-1): file_chunk_meta 自报发送者 \"%1\" 与本连接被授权的身份 %2 不符 —— 按授权身份落库并回执")
                                .arg(claim, authorizedId));
        // receiveJobFrom reads a job without a sender as the empty string, which an empty sender
        // would match, so it is turned away first.
        if (sender.isEmpty()) {
            logger_.severe(QStringLiteral("文件块元数据缺少发送者身份，丢弃: transferId=") + transferId);
            co_return;
        }
        // Only the announcing device describes chunks of its transfer, and only chunks that
        // exist: the per-chunk store also holds our own sends' retry counts.
        const auto job = receiveJobFrom(transferId, sender, QStringLiteral("file_chunk_meta"));
        if (!job)
            co_return;
        if (!job->geometry().containsIndex(chunkIndex)) {
            logger_.warning(QStringLiteral("文件块元数据的索引超出范围，丢弃: transferId=%1, chunkIndex=%2")
                                .arg(transferId)
                                .arg(chunkIndex));
            co_return;
        }
        Json meta = Json::object();
        meta["checksum"] = json::toStd(checksum);
        meta["isLast"] = isLast;
        meta["timestamp"] = json::toStd(iso_time::formatLocal(clock_.now()));
        // The attributed id is stored, not the claim, so the entry agrees with the job's sender.
        meta["senderId"] = json::toStd(sender);
        files_.transfers().saveChunkMeta(transferId, chunkIndex, meta);
    } catch (...) {
        logger_.severe(QStringLiteral("处理文件块元数据失败: ") + describeException(std::current_exception()));
    }
}

void FileTransferCoordinator::undecryptable(const QString& transferId, qint64 chunkIndex, const QString& sender)
{
    // Shared by the two ways decryption can fail, no opener for the key and a chunk that does not
    // open, so the sender sees the same error for both.
    logger_.severe(QStringLiteral("解密文件块失败: transferId=%1, chunkIndex=%2").arg(transferId).arg(chunkIndex));
    sendChunkConfirmation(transferId, chunkIndex, sender, false, QStringLiteral("解密失败"));
}

void FileTransferCoordinator::confirmLateChunk(const QString& transferId, qint64 chunkIndex,
                                               const QString& recipient, ChunkRoad road)
{
    logger_.info(QStringLiteral("传输已完成，确认迟到的块: transferId=%1, chunkIndex=%2").arg(transferId).arg(chunkIndex));
    // The job is gone by now, so the chunk is not written again. Both replies are repeated for a
    // sender that may have missed the earlier ones: first the chunk's, then the transfer's, which
    // carries no path.
    sendChunkConfirmation(transferId, chunkIndex, recipient, true);
    sendTransferConfirmed(transferId, recipient, true, {}, road, false);
}

QCoro::Task<> FileTransferCoordinator::handleEncryptedFileChunk(InboundMessage chunk, QString authorizedId,
                                                                std::optional<QString> presentedPublicKey)
{
    // Refers into chunk, which lives in the coroutine's own frame, so the outer catch can still
    // read the fields after a suspension.
    const Json& message = chunk.fields();
    try {
        const Fields fields(message);
        // Logs "null" and -1 for values that are not there, so the arrival is on record before the
        // strict reads below can end the handler.
        logger_.info(QStringLiteral("收到加密文件块: transferId=%1, chunkIndex=%2")
                         .arg(json::stringField(message, "transferId").value_or(QStringLiteral("null")))
                         .arg(json::integerField(message, "chunkIndex").value_or(-1)));
        const QString transferId = fields.text("transferId");
        const qint64 chunkIndex = fields.integer("chunkIndex");
        const QString claim = json::stringField(message, "senderId").value_or(QString());
        const QString sender = resolveAttributedSenderId(nonEmpty(authorizedId), claim);
        if (sender != claim)
            logger_.warning(QStringLiteral("🔒 SECURITY(L-1): encrypted_file_chunk 自报发送者 \"%1\" 与本连接被授权的身份 %2 不符 —— 按授权身份解密并回执")
                                .arg(claim, authorizedId));
        // The ciphertext is the frame's own text, shared; it leaves the handler with the message
        // as soon as it is opened.
        ByteSlice ciphertext = chunk.takeCiphertext().value_or(ByteSlice());
        // "iv" is read first and "nonce" only if that yields nothing; the two names serve for the
        // same value.
        const QString nonce = json::stringField(message, "iv").value_or(json::stringField(message, "nonce").value_or(QString()));
        const QString checksum = json::stringField(message, "checksum").value_or(QString());
        if (ciphertext.isEmpty() || nonce.isEmpty()) {
            logger_.severe(QStringLiteral("Missing required encryption fields: ciphertext=%1, iv/nonce=%2")
                               .arg(ciphertext.isEmpty() ? QStringLiteral("empty") : QStringLiteral("present"),
                                    nonce.isEmpty() ? QStringLiteral("empty") : QStringLiteral("present")));
            sendChunkConfirmation(transferId, chunkIndex, sender, false, QStringLiteral("缺少加密字段"));
            co_return;
        }
        // Looked up here as well as in receiveJobFrom, because a missing job is answered while
        // another sender's job is dropped without a reply. A chunk resent after its transfer has
        // just finished counts as a success, not as an unknown transfer.
        if (!files_.transfers().getJobByKey(transferId)) {
            if (recentCompletions_.contains(transferId)) {
                confirmLateChunk(transferId, chunkIndex, sender, ChunkRoad::encrypted);
            } else {
                logger_.warning(QStringLiteral("找不到对应的文件传输任务: ") + transferId);
                sendChunkConfirmation(transferId, chunkIndex, sender, false, QStringLiteral("找不到传输任务"));
            }
            co_return;
        }
        const auto job = receiveJobFrom(transferId, sender, QStringLiteral("encrypted_file_chunk"));
        if (!job)
            co_return;
        // The key is handed in by the caller and is not read from the chunk message, so a message
        // cannot choose the key it is opened with.
        if (!presentedPublicKey || presentedPublicKey->isEmpty()) {
            logger_.severe(QStringLiteral("🔒 SECURITY(L-2): 本连接从未出示加密公钥，拒绝解密文件块: transferId=%1, chunkIndex=%2")
                               .arg(transferId)
                               .arg(chunkIndex));
            sendChunkConfirmation(transferId, chunkIndex, sender, false, QStringLiteral("连接未建立加密信道"));
            co_return;
        }
        const auto opener = files_.crypto().chunkOpenerForPeer(*presentedPublicKey);
        if (!opener) {
            undecryptable(transferId, chunkIndex, sender);
            co_return;
        }
        // The chunk is opened, summed and written where it is made: on a worker when it is large,
        // so that the event loop meanwhile reads the next frames.
        ChunkMaker openAndCheck = [opener = *opener, ciphertext = std::move(ciphertext), nonce,
                                   checksum]() -> MadeChunk {
            // The maker captures its inputs and not this. It may run on a worker thread, so it
            // reports problems as a ChunkRefusal and leaves replies, logs and service calls to the
            // code after the co_await.
            PeerChunkOpener::Opened opened = opener.open(ciphertext.view(), nonce);
            // Opening comes first because the checksum is taken over the decrypted bytes, not over
            // the ciphertext.
            if (!opened.plain)
                return ChunkRefusal{kUndecryptable, opened.failure};
            // An empty checksum is not checked.
            if (!checksum.isEmpty() && FileChunk::calculateChunkHash(*opened.plain) != checksum)
                return ChunkRefusal{kChecksumMismatch, {}};
            return std::move(*opened.plain);
        };
        const std::optional<ChunkRefusal> refusal
            = co_await files_.receiveFileChunk(transferId, chunkIndex, std::move(openAndCheck));
        if (refusal && refusal->reason == kUndecryptable) {
            // The detailed cause goes to the crypto service; the peer is told only that decryption
            // failed.
            files_.crypto().reportChunkOpeningFailure(refusal->detail);
            undecryptable(transferId, chunkIndex, sender);
            co_return;
        }
        if (refusal) {
            logger_.warning(QStringLiteral("解密后校验和不匹配: transferId=%1, chunkIndex=%2").arg(transferId).arg(chunkIndex));
            sendChunkConfirmation(transferId, chunkIndex, sender, false, QStringLiteral("校验和不匹配"));
            co_return;
        }
        // job is a shared pointer held across the co_await, so its geometry can be read even if
        // the transfer was cancelled in the meantime.
        logger_.info(QStringLiteral("文件块解密完成: %1 字节").arg(job->geometry().lengthOf(chunkIndex)));
        // Sent only once receiveFileChunk has finished without a refusal, and ahead of the
        // completion check, so this chunk's chunk_received goes out before a transfer_confirmed
        // that this call brings about.
        sendChunkConfirmation(transferId, chunkIndex, sender, true);
        co_await checkTransferCompletion(transferId, sender, ChunkRoad::encrypted);
    } catch (...) {
        const QString error = describeException(std::current_exception());
        logger_.severe(QStringLiteral("处理加密文件块失败: ") + error, error);
        // The failure may itself be a missing field, so the fields are read again with the
        // substitutes "unknown" and -1. A value of the wrong type still throws on this second
        // reading, and the inner catch keeps that from leaving the handler.
        try {
            const Fields fields(message);
            const QString transferId = fields.optionalText("transferId").value_or(QStringLiteral("unknown"));
            const qint64 chunkIndex = fields.optionalInteger("chunkIndex").value_or(-1);
            const QString recipient
                = resolveAttributedSenderId(nonEmpty(authorizedId), fields.optionalText("senderId").value_or(QString()));
            if (recipient.isEmpty())
                logger_.warning(QStringLiteral("无法确定错误确认的收件人，跳过"));
            else
                sendChunkConfirmation(transferId, chunkIndex, recipient, false, error);
        } catch (...) {
            logger_.warning(QStringLiteral("发送错误确认失败: ") + describeException(std::current_exception()));
        }
    }
}

// Takes the transfer id, index and data from the frame and the sender from the connection alone.
// The work is split in two: a problem found while checking the frame is only logged, while a
// failure from receiveFileChunk onwards is also reported to the sender.
QCoro::Task<> FileTransferCoordinator::handleFileChunkBinaryData(QByteArray frame, QString authorizedId)
{
    FileChunk chunk;
    std::shared_ptr<FileTransferJob> job;
    try {
        // The frame's bytes are file content: only their length may reach a log.
        if (!FileChunk::validateFrame(frame))
            throw std::invalid_argument(QStringLiteral("无效的数据格式: %1 字节").arg(frame.size()).toStdString());
        chunk = FileChunk::fromFrame(frame);
        if (!files_.transfers().getJobByKey(chunk.transferId)) {
            if (recentCompletions_.contains(chunk.transferId)) {
                confirmLateChunk(chunk.transferId, chunk.chunkIndex, authorizedId, ChunkRoad::binary);
                co_return;
            }
            // Goes to the catch just below, which logs it and ends the handler.
            throw std::runtime_error("找不到对应的文件传输任务: " + chunk.transferId.toStdString());
        }
        job = receiveJobFrom(chunk.transferId, authorizedId, QStringLiteral("二进制文件块"));
        if (!job)
            co_return;
        const auto meta = files_.transfers().getChunkMetadata(chunk.transferId, chunk.chunkIndex);
        // A chunk without its saved meta is not written. An entry with an empty checksum is
        // different: it lets the chunk through without a comparison.
        if (!meta)
            throw std::runtime_error("找不到对应的文件传输元数据: " + chunk.transferId.toStdString());
        const QString checksum = json::stringField(*meta, "checksum").value_or(QString());
        if (!checksum.isEmpty() && checksum != FileChunk::calculateChunkHash(chunk.data)) {
            logger_.warning(QStringLiteral("校验和不匹配: %1, transferId=%2, 索引=%3，校验和=%4")
                                .arg(job->fileName(), chunk.transferId)
                                .arg(chunk.chunkIndex)
                                .arg(checksum));
            throw std::runtime_error("校验和不匹配: " + job->fileName().toStdString());
        }
    } catch (...) {
        logger_.severe(QStringLiteral("处理文件块数据失败: ") + describeException(std::current_exception()));
        co_return;
    }

    // Copied out because chunk is moved into receiveFileChunk, while the replies, including the
    // one in the catch, still need both values.
    const QString transferId = chunk.transferId;
    const qint64 chunkIndex = chunk.chunkIndex;
    try {
        co_await files_.receiveFileChunk(std::move(chunk));
        sendChunkConfirmation(transferId, chunkIndex, authorizedId, true);
        co_await checkTransferCompletion(transferId, authorizedId, ChunkRoad::binary);
    } catch (...) {
        const QString error = describeException(std::current_exception());
        logger_.severe(QStringLiteral("接收文件块失败: ") + error);
        sendChunkConfirmation(transferId, chunkIndex, authorizedId, false, error);
    }
}

QCoro::Task<> FileTransferCoordinator::checkTransferCompletion(QString transferId, QString peer, ChunkRoad road)
{
    try {
        // Called after each stored chunk, and returns early until nothing is outstanding. With
        // totalChunks 3, two received chunks return here, and so do three received chunks while
        // one write is still under way.
        const auto job = files_.transfers().getJobByKey(transferId);
        // The last write to end comes back here.
        if (!job || job->receivedChunks().size() < job->totalChunks() || job->hasWritesUnderWay())
            co_return;
        // Both roads share this guard: the last chunks may arrive together, and a transfer is
        // completed exactly once.
        if (completing_.contains(transferId))
            co_return;
        // There is no co_await between the test and this insertion, so another handler on the same
        // event loop cannot get in between.
        completing_.insert(transferId);
        // Runs on each way out, co_return and exceptions included; a leftover entry would block
        // later completion attempts for this id.
        const auto leave = qScopeGuard([this, transferId] { completing_.remove(transferId); });
        logger_.info(QStringLiteral("所有块已接收，准备完成传输: ") + transferId);
        // Copied now because the job may be gone once completeTransfer has returned, and both
        // outcomes below need the name.
        const QString name = job->fileName();
        const qint64 size = job->fileSize();
        const auto chat = messageStore_.getMessageByTransferId(transferId);
        if (!chat) {
            logger_.warning(QStringLiteral("找不到对应的文件消息: transferId=") + transferId);
            co_return;
        }
        const bool encrypted = road == ChunkRoad::encrypted;
        try {
            const QString finalPath = co_await files_.completeTransfer(transferId);
            // Recorded directly after completion, ahead of the chat update and the reply, so a
            // resent chunk that no longer finds a job is confirmed by confirmLateChunk and not
            // refused as unknown.
            recentCompletions_.record(transferId);
            logger_.info(QStringLiteral("文件已保存: ") + finalPath);
            // The message and its file part carry separate statuses, so each gets its own set of
            // changes, and the file's are nested in the message's.
            MessageFileModel::Changes done;
            done.status = FileMessageStatus::completed;
            done.transferProgress = 1.0;
            MessageModel::Changes update;
            update.content = QStringLiteral("已完成接收: ") + name + (encrypted ? QStringLiteral(" (端到端加密)") : QString());
            update.status = MessageStatus::received;
            update.file = chat->file()->copyWith(done);
            messageStore_.updateMessage(chat->copyWith(update));
            // An optional hook; it gets the size and the extension, not the file name.
            if (trackReceiveFile_)
                trackReceiveFile_(size, extensionOf(name));
            sendTransferConfirmed(transferId, peer, true, finalPath, road);
            logger_.info(QStringLiteral("已发送传输确认: ") + transferId);
        } catch (...) {
            logger_.severe((encrypted ? QStringLiteral("完成加密文件传输失败: ") : QStringLiteral("完成文件传输失败: "))
                           + describeException(std::current_exception()));
            // The same text goes into the chat message and to the peer; the underlying error
            // appears only in the log line above.
            const QString failure = (encrypted ? QStringLiteral("加密文件接收失败: ") : QStringLiteral("文件接收失败: ")) + name;
            MessageFileModel::Changes failed;
            failed.status = FileMessageStatus::failed;
            MessageModel::Changes update;
            update.content = failure;
            update.status = MessageStatus::failed;
            update.file = chat->file()->copyWith(failed);
            messageStore_.updateMessage(chat->copyWith(update));
            sendTransferConfirmed(transferId, peer, false, failure, road);
        }
    } catch (...) {
        logger_.severe(QStringLiteral("检查传输完成状态失败: ") + describeException(std::current_exception()));
    }
}

// ---------------------------------------------------------------------------------------------
// Send side and cancellation

QCoro::Task<> FileTransferCoordinator::handleChunkReceived(Json message, QString authorizedId)
{
    // No try block surrounds this handler: a message without transferId or chunkIndex throws into
    // whoever awaits the task.
    const Fields fields(message);
    const QString transferId = fields.text("transferId");
    const qint64 chunkIndex = fields.integer("chunkIndex");
    // A missing checksumMatch counts as a mismatch, so a chunk is taken as delivered only when the
    // peer says so.
    const bool match = json::boolField(message, "checksumMatch").value_or(false);
    // Passing false keeps the chat store out of the lookup, so these per-chunk confirmations are
    // judged by the job table alone.
    if (!ownershipAllows(QStringLiteral("chunk_received"), transferId, authorizedId, false))
        co_return;
    files_.sending().handleChunkConfirmation(transferId, chunkIndex, match);
}

// Applies the receiver's final word on a file this server sent. The sending side learns of it
// first and the chat message follows, so a missing chat message ends the handler only after the
// sending side has been told.
QCoro::Task<> FileTransferCoordinator::handleTransferConfirmed(Json message, QString authorizedId)
{
    try {
        const QString transferId = Fields(message).text("transferId");
        if (!ownershipAllows(QStringLiteral("transfer_confirmed"), transferId, authorizedId))
            co_return;
        // An absent success flag is read as a failure.
        const bool success = json::boolField(message, "success").value_or(false);
        const QString error = json::stringField(message, "errorMessage").value_or(QString());
        // A verdict is the receiver's to give about our send; it never finishes a receive.
        if (const auto job = files_.transfers().getJobByKey(transferId); job && !job->isSend()) {
            // Only an existing receive job is turned away; when no job is found, the verdict still
            // goes on to the sending side and the chat message.
            logger_.warning(QStringLiteral("忽略针对接收任务的传输确认: ") + transferId);
            co_return;
        }
        files_.sending().handleTransferConfirmed(transferId, success, error);
        logger_.info(QStringLiteral("传输确认: transferId=%1, success=%2, error=%3")
                         .arg(transferId, success ? QStringLiteral("true") : QStringLiteral("false"), error));
        const auto chat = messageStore_.getMessageByTransferId(transferId);
        if (!chat) {
            logger_.warning(QStringLiteral("找不到对应的文件消息: transferId=") + transferId);
            co_return;
        }
        // A chat message may have no file part, so a substitute name keeps the texts below
        // complete.
        const QString name = chat->file() ? chat->file()->name() : QStringLiteral("未知文件");
        if (success) {
            messageStore_.updateMessage(
                chat->copyWithStatus(FileMessageStatus::completed, QStringLiteral("文件已成功传输并确认: ") + name));
        } else {
            messageStore_.updateMessage(
                chat->copyWithStatus(FileMessageStatus::failed, QStringLiteral("文件传输确认失败: ") + name));
            logger_.warning(QStringLiteral("文件传输确认失败: transferId=") + transferId);
        }
    } catch (...) {
        logger_.severe(QStringLiteral("处理传输确认消息失败: ") + describeException(std::current_exception()));
    }
}

// Serves sends and receives alike: it checks who the peer is but, in contrast to
// handleTransferConfirmed, not the job's direction.
QCoro::Task<> FileTransferCoordinator::handleCancelTransfer(Json message, QString authorizedId)
{
    try {
        const Fields fields(message);
        const QString transferId = fields.text("transferId");
        const QString reason = fields.optionalText("reason").value_or(QStringLiteral("unknown"));
        logger_.info(QStringLiteral("收到取消传输: transferId=%1, reason=%2").arg(transferId, reason));
        if (!ownershipAllows(QStringLiteral("cancel_transfer"), transferId, authorizedId))
            co_return;
        const auto chat = messageStore_.getMessageByTransferId(transferId);
        if (!chat) {
            logger_.warning(QStringLiteral("找不到对应的文件消息: transferId=") + transferId);
            co_return;
        }
        const QString name = chat->file() ? chat->file()->name() : QString();
        // The reason "timeout" changes only the wording of this log line; the file is marked
        // cancelled either way.
        logger_.warning(QStringLiteral("文件传输") + (reason == QLatin1String("timeout") ? QStringLiteral("超时") : QStringLiteral("取消"))
                        + QStringLiteral(": ") + name);
        if (chat->file()) {
            MessageFileModel::Changes cancelled;
            cancelled.status = FileMessageStatus::cancelled;
            cancelled.transferProgress = 0.0;
            // status is not set here, so these changes leave the message's own status out. Only
            // the file part becomes cancelled, with its progress put back to 0.0 whatever it had
            // reached.
            MessageModel::Changes update;
            update.content = name;
            update.file = chat->file()->copyWith(cancelled);
            messageStore_.updateMessage(chat->copyWith(update));
        }
        files_.transfers().cancelTransfer(transferId);
        logger_.info(QStringLiteral("已取消传输: ") + transferId);
    } catch (...) {
        logger_.severe(QStringLiteral("处理传输取消消息失败: ") + describeException(std::current_exception()));
    }
}

// Stops the transfers tied to a device, judged by peer id or, for browsers without an id of their
// own, by connection. A receive from a device with its own id keeps running unless the job's
// peerDeviceId names that device.
void FileTransferCoordinator::cancelActiveTransfersForConnection(const QString& connectionId, const QString& deviceId)
{
    try {
        int cancelled = 0;
        FileTransferManager& transfers = files_.transfers();
        for (const QString& transferId : transfers.getActiveTransfers()) {
            // An id from the list may have no job by the time its turn comes, so a null is
            // skipped.
            const auto job = transfers.getJobByKey(transferId);
            if (!job)
                continue;
            const bool ownSend = job->peerDeviceId() == deviceId;
            // Browsers without an id share kBrowserDevice, so the connection tells them apart.
            // With one on connection "1" and another on "2", a call for "1" picks only the
            // receives announced on "1".
            const bool browserReceive = !job->isSend() && deviceId == kBrowserDevice
                && job->senderConnectionId() == connectionId;
            if (!ownSend && !browserReceive)
                continue;
            transfers.cancelTransfer(transferId);
            ++cancelled;
            logger_.info(QStringLiteral("已取消设备 %1 的传输: %2").arg(deviceId, transferId));
        }
        if (cancelled > 0)
            logger_.info(QStringLiteral("共取消设备 %1 的 %2 个传输任务").arg(deviceId).arg(cancelled));
    } catch (...) {
        logger_.severe(QStringLiteral("取消设备传输任务时出错: ") + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
