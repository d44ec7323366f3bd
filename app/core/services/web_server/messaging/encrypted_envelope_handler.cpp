/*
 * Opens an encrypted envelope received on a connection and acts on the JSON message sealed in it.
 * The envelope is checked for shape, age, replay, presented keys and signature before it is
 * decrypted, and a failed check drops it. The decrypted message goes either to attestation or to
 * the connection view's gate, which has it dropped, answered as a heartbeat or dispatched.
 * Dispatch is a detached coroutine that routes by type to the file handler, the message store or
 * the heartbeat reply. From the gate on, the authorized id outranks the sender the message claims,
 * and an empty authorized id means that none was granted.
 */
#include "app/core/services/web_server/messaging/encrypted_envelope_handler.h"

#include "app/core/models/encrypted_message.h"
#include "app/core/services/web_server/peer_text.h"
#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"

#include <QCryptographicHash>

#include <stdexcept>

namespace tavlimo {

namespace {

// A singly encoded message of these types goes to feedAttestation before the gate is asked, so it
// gets through on a connection that is not authorized yet.
const char* const kAttestTypes[] = {"account_attest_request", "account_attest_response", "account_attest_failed"};

bool isAttestType(const Json& type)
{
    // get<std::string>() throws on other kinds, so a numeric or missing type must be turned away
    // here to count as a plain no.
    if (!type.is_string())
        return false;
    for (const char* t : kAttestTypes) {
        if (type.get<std::string>() == t)
            return true;
    }
    return false;
}

QString kindOf(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return QStringLiteral("null");
    case Json::value_t::object: return QStringLiteral("Map");
    case Json::value_t::array: return QStringLiteral("List");
    case Json::value_t::string: return QStringLiteral("String");
    case Json::value_t::boolean: return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return QStringLiteral("int");
    case Json::value_t::number_float: return QStringLiteral("double");
    default: return QStringLiteral("unknown");
    }
}

// Text comes back without quotes, while other kinds come back as their JSON form: "text" gives
// text, 5 gives 5 and null gives null. handleTextMessage also relies on this to turn a sender
// claim of any kind into an id.
QString typeText(const Json& type)
{
    if (type.is_string())
        return json::toQString(type.get<std::string>());
    return json::toQString(type.dump());
}

// A missing type and an explicit null both come back as JSON null, so callers need only one test
// for "no type".
Json typeOf(const Json& object)
{
    const auto it = object.find("type");
    return it == object.end() ? Json() : *it;
}

// A field that must be text when present and not null; another kind is a malformed envelope.
std::optional<QString> optionalText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error(std::string("envelope field ") + key + " is not text");
    return json::toQString(it->get<std::string>());
}

// Stricter than optionalText: a missing or null field throws as well, which ends the calling
// handler before it has changed anything.
QString requiredText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw std::runtime_error(std::string("envelope field ") + key + " must be text");
    return json::toQString(it->get<std::string>());
}

// The message as a log may show it: the chat text itself never reaches a log.
QString redacted(const Json& message)
{
    // Works on a copy, since the caller's message must keep its content.
    Json copy = message;
    // The size is that of the dumped JSON, quotes and escapes included: content "hi" is shown as
    // <4 bytes>.
    if (copy.contains("content"))
        copy["content"] = "<" + std::to_string(copy["content"].dump().size()) + " bytes>";
    return json::dump(copy);
}

} // namespace


EncryptedEnvelopeHandler::EncryptedEnvelopeHandler(Collaborators collaborators) : c_(std::move(collaborators)) {}

void EncryptedEnvelopeHandler::handleEncryptedMessage(QObject* connection, const Json& frame)
{
    // Malformed frames are reported by throwing from the steps below, and this is where those
    // exceptions stop. A failure inside the detached dispatch coroutine does not arrive here; it
    // stays with the task given to startDetached.
    try {
        openEnvelope(connection, frame);
    } catch (...) {
        const QString error = describeException(std::current_exception());
        logger_.severe(QStringLiteral("🔒 [ENCRYPTED] Failed to handle encrypted message: ") + error);
        logger_.severe(QStringLiteral("🔒 [ENCRYPTED] Stack trace: ") + error);
    }
}

void EncryptedEnvelopeHandler::openEnvelope(QObject* connection, const Json& frame)
{
    logger_.info(QStringLiteral("🔒 [ENCRYPTED] 收到加密消息"));
    if (!frame.is_object())
        throw std::runtime_error("envelope is not a map");
    const EncryptedMessage envelope = EncryptedMessage::fromJson(frame, c_.clock);
    // This comes before the first log line that prints the sender, so the lines below can print it
    // as it stands. The warning itself leaves the rejected value out.
    if (!peer_text::isDeviceId(envelope.senderId())) {
        logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Dropping an envelope whose senderId is not a device id"));
        return;
    }
    const QString& claimedSender = envelope.senderId();
    const auto& ciphertext = envelope.ciphertext();
    const auto& iv = envelope.iv();
    const auto& signature = envelope.signature();
    // The record invents a nonce when the frame has none; the replay key needs the frame's own.
    const auto nonce = optionalText(frame, "nonce");
    const QDateTime& timestamp = envelope.timestamp();
    logger_.info(QStringLiteral("🔒 [ENCRYPTED] Message from: ") + claimedSender);

    // Age is tested before the replay cache is touched, so a stale envelope takes up no entry
    // there.
    if (envelope.isExpired(c_.clock)) {
        logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Received expired message from ") + claimedSender);
        return;
    }
    // Stamped further ahead than any clock we believe: its key would have to be kept until then.
    if ((timestamp.toMSecsSinceEpoch() - c_.clock.nowMs()) / 60000 > ReplayCache::kMaxAheadMinutes) {
        // The difference is in whole minutes because the division drops the remainder: a stamp 90
        // 000 ms ahead counts as 1 minute.
        logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Received message stamped too far ahead from ") + claimedSender);
        return;
    }
    // The nonce becomes a cache key below, so its length must be bounded first; otherwise the peer
    // would choose how much memory one entry takes.
    if (nonce && nonce->size() > kMaxNonceLength) {
        logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Dropping a nonce longer than its form from ") + claimedSender);
        return;
    }

    // The frame's nonce is preferred; without one, the ciphertext's digest stands in, so an
    // identical envelope still maps to the same key.
    QString replayKey;
    if (nonce && !nonce->isEmpty()) {
        replayKey = *nonce;
    } else if (ciphertext && !ciphertext->isEmpty()) {
        // The digest keeps the key short however large the ciphertext is. The prefix and 32
        // encoded bytes come to more than 40 characters, while a nonce has at most 24, so the two
        // kinds of key cannot collide.
        replayKey = QStringLiteral("ct:")
            + base64::encode(QCryptographicHash::hash(ciphertext->toUtf8(), QCryptographicHash::Sha256));
    }
    if (!replayKey.isEmpty()) {
        // Runs before signature and decryption work, so a repeat is dropped cheaply. The entry
        // counts against this connection until decideAndDispatch confirms it.
        if (!c_.replayCache.acceptOnce(replayKey, timestamp, connection)) {
            logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Replay attack detected: duplicate nonce from ") + claimedSender);
            return;
        }
        logger_.info(QStringLiteral("🔒 [ENCRYPTED] Nonce validated for ") + claimedSender);
    }

    // Both keys are looked up by connection, not by the claimed sender, so naming another device
    // in senderId does not select that device's keys.
    const QString presentedKey = c_.view.presentedPublicKeyOf(connection);
    const QString presentedSigningKey = c_.view.presentedSigningKeyOf(connection);
    InboundCryptoDecision decision = InboundCryptoDecision::process;
    // The encryption key is tested first because nothing can be opened without it. A signing key
    // is needed only when the envelope carries a signature.
    if (presentedKey.isEmpty())
        decision = InboundCryptoDecision::dropNoPresentedEncryptionKey;
    else if (signature && presentedSigningKey.isEmpty())
        decision = InboundCryptoDecision::dropNoPresentedSigningKey;

    if (decision == InboundCryptoDecision::dropNoPresentedEncryptionKey) {
        logger_.warning(QStringLiteral("🔒 SECURITY(L-2): 本连接从未出示加密公钥（自报 senderId=%1），不回落全局表 — 丢弃密文并请求重新握手")
                            .arg(claimedSender));
        // Of all the drops, this is the one that answers the peer, since a fresh handshake can
        // supply the missing key.
        requestHandshake(connection);
        return;
    }
    if (decision == InboundCryptoDecision::dropNoPresentedSigningKey) {
        logger_.severe(QStringLiteral("🔒 SECURITY(L-2): 报文带签名，但本连接从未出示签名公钥（自报 senderId=%1）— 丢弃")
                           .arg(claimedSender));
        return;
    }

    logger_.info(QStringLiteral("🔒 [ENCRYPTED] 使用本连接出示的密钥处理消息"));
    // Both values are optionals that are dereferenced below, so this check has to stay ahead of
    // the signature and decryption steps.
    if (!ciphertext || !iv) {
        logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Missing ciphertext or IV in encrypted message from ") + claimedSender);
        return;
    }
    // The signature is checked over the ciphertext text exactly as received, which is why it can
    // be verified before anything is decrypted.
    if (signature && !c_.crypto.verifyTextWithKey(presentedSigningKey, *ciphertext, *signature)) {
        logger_.severe(QStringLiteral("🔒 SECURITY(R7): dropping message from %1 — signature verification failed").arg(claimedSender));
        return;
    }
    const auto plaintext = c_.crypto.decryptMessageWithPeerKey(presentedKey, *ciphertext, *iv);
    if (!plaintext) {
        logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Failed to decrypt message from %1 - decryption returned null").arg(claimedSender));
        return;
    }
    logger_.info(QStringLiteral("🔒 [ENCRYPTED] Decrypted message, length: %1").arg(plaintext->size()));

    const auto decoded = json::parse(*plaintext);
    if (!decoded) {
        logger_.severe(QStringLiteral("🔒 [ENCRYPTED] Failed to parse decrypted JSON: not valid JSON"));
        return;
    }
    if (decoded->is_object()) {
        logger_.info(QStringLiteral("🔒 [ENCRYPTED] Inner message type: ") + typeText(typeOf(*decoded)));
        // Must come before decideAndDispatch: attestation messages are exchanged while the gate
        // may still refuse everything else.
        if (isAttestType(typeOf(*decoded))) {
            c_.view.feedAttestation(connection, *decoded);
            return;
        }
        decideAndDispatch(connection, *decoded, claimedSender, false, replayKey);
        return;
    }
    // Some payloads are JSON encoded twice: the decrypted text is a JSON string whose content is
    // again JSON, such as "{\"type\":\"text\"}". Exactly one extra layer is removed; if the second
    // parse yields another string, the message is dropped.
    if (decoded->is_string()) {
        logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Decrypted data is a string, trying to parse again..."));
        const auto reparsed = json::parse(json::toQString(decoded->get<std::string>()));
        if (!reparsed) {
            logger_.severe(QStringLiteral("🔒 [ENCRYPTED] Failed to reparse double-encoded JSON: not valid JSON"));
            return;
        }
        if (!reparsed->is_object()) {
            logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Reparsed data is still not a Map: ") + kindOf(*reparsed));
            return;
        }
        logger_.info(QStringLiteral("🔒 [ENCRYPTED] Inner message type: ") + typeText(typeOf(*reparsed)));
        // The true flag marks the message as double encoded, which keeps decideAndDispatch from
        // publishing it; it is still dispatched by type.
        decideAndDispatch(connection, *reparsed, claimedSender, true, replayKey);
        return;
    }
    logger_.warning(QStringLiteral("🔒 [ENCRYPTED] Decrypted data is not a Map or String: ") + kindOf(*decoded));
}

// Asks the view what this connection may do with the message's type, then drops it, answers a
// heartbeat or starts the dispatch. The claimed sender serves only as the address of the early
// heartbeat reply; dispatched messages carry the id from the gate.
void EncryptedEnvelopeHandler::decideAndDispatch(QObject* connection, const Json& inner, const QString& claimedSender,
                                                 bool doubleEncoded, const QString& replayKey)
{
    const Json type = typeOf(inner);
    const SealedPassage passage = c_.view.mayPassSealed(connection, type);
    const ConnectionGateDecision gate = passage.gate;
    switch (passage.disposition) {
    // Both branches drop the message and leave the connection open; they differ only in the log
    // text.
    case PreAuthDisposition::drop:
        if (doubleEncoded)
            logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 连接未授权（%1），丢弃双重编码的密文内层消息 type=%2")
                                .arg(connectionGateDecisionName(gate), typeText(type)));
        else
            logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 连接未授权（%1），丢弃密文内层消息 type=%2，不断开连接")
                                .arg(connectionGateDecisionName(gate), typeText(type)));
        return;
    // Answered on the spot to the claimed sender, since no authorized id is used on this path. It
    // returns before the confirm below, so the replay key goes on counting against the connection.
    case PreAuthDisposition::heartbeatOnly:
        c_.view.markHeartbeatSeen(connection);
        c_.sender.replyHeartbeatOnSocket(connection, claimedSender);
        return;
    case PreAuthDisposition::dispatch:
        break;
    }
    // Only now does the key count against the table rather than against the connection.
    if (!replayKey.isEmpty())
        c_.replayCache.confirm(replayKey);
    // An empty string stands for "no authorized id"; the text and heartbeat handlers then fall
    // back on the sender the message claims.
    const QString authorized = passage.authorizedId.value_or(QString());
    if (!doubleEncoded) {
        // The id is written into a copy and replaces any _authorizedSenderId the peer put there
        // itself, so subscribers can tell the granted identity from the claimed one. The dispatch
        // below gets the message without this field.
        Json published = inner;
        published["_authorizedSenderId"] = json::toStd(authorized);
        c_.view.publish(published);
        logger_.info(QStringLiteral("🔒 [ENCRYPTED] Published decrypted message: type=") + typeText(type));
        if (type.is_string() && type.get<std::string>() == "heartbeat")
            c_.view.markHeartbeatSeen(connection);
    }
    // Nobody waits for the task, so it may outlive the connection. The QPointer becomes null when
    // the connection object is destroyed, and the handlers test it before use.
    startDetached(handleWebMessage(inner, authorized, QPointer<QObject>(connection)), logger_,
                  QStringLiteral("处理消息失败: "));
    logger_.info(QStringLiteral("🔒 [ENCRYPTED] Dispatched decrypted message: type=") + typeText(type));
}

// Asks a peer whose envelope could not be opened to introduce itself, by sending this device's own
// handshake.
void EncryptedEnvelopeHandler::requestHandshake(QObject* connection)
{
    // The view decides whether this connection may still have such a reply; when it says no,
    // nothing is sent, so repeated envelopes need not each draw an answer.
    if (!c_.view.takeRefusalReply(connection))
        return;
    // This device's key and id only: no signing key, signature or device information.
    c_.view.sendText(connection,
                     EncryptedMessage::handshake(c_.crypto.getPublicKeyPem().value_or(QString()), c_.view.ownDeviceId(), std::nullopt,
                                                 std::nullopt, std::nullopt, c_.clock)
                         .toJsonString());
}

// Parameters are taken by value because the coroutine can suspend: a reference to a caller's local
// could dangle by the time it resumes. The type is read first, and the rest of the message is
// converted only when the chosen branch needs it.
QCoro::Task<> EncryptedEnvelopeHandler::handleWebMessage(InboundMessage inbound, QString authorizedId,
                                                        QPointer<QObject> connection)
{
    const Json type = typeOf(inbound.fields());
    // Null is let through here because it also stands for a missing type, which is merely logged
    // below; a number or object as type throws.
    if (!type.is_null() && !type.is_string())
        throw std::runtime_error("message type is not text");
    logger_.info(QStringLiteral("📨 [MESSAGE] 处理消息类型: ") + (type.is_null() ? QStringLiteral("null") : typeText(type)));
    if (type.is_null()) {
        logger_.warning(QStringLiteral("📨 [MESSAGE] 消息缺少类型字段"));
        co_return;
    }
    const std::string t = type.get<std::string>();
    InboundFileMessageHandler* files = c_.fileHandler;
    // Every branch below that dereferences files has its type in this list, so the null check here
    // covers them all. A new file type has to be added in both places. The type web_file_received
    // is left out because its handler tests the pointer itself.
    const bool fileType = t == "file_info" || t == "file_chunk_meta" || t == "encrypted_file_chunk"
        || t == "chunk_received" || t == "transfer_confirmed" || t == "cancel_transfer" || t == "transfer_cancel";
    if (fileType && !files) {
        logger_.warning(QStringLiteral("文件协调器未就绪，丢弃消息: ") + typeText(type));
        co_return;
    }
    // Has to come before toJson(), which consumes the message; a chunk is passed on in the form it
    // came in.
    if (t == "encrypted_file_chunk") {
        // The connection may already be gone, in which case the key is empty and the file handler
        // receives nullopt.
        const QString key = connection ? c_.view.presentedPublicKeyOf(connection) : QString();
        // A named argument: g++ 12 destroys a temporary handed to a coroutine inside co_await twice.
        const std::optional<QString> presented = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
        co_await files->handleEncryptedFileChunk(std::move(inbound), authorizedId, presented);
        co_return;
    }
    // Moves the content out, so inbound must not be used after this line; the branches below work
    // on message.
    const Json message = std::move(inbound).toJson();
    if (t == "file_info") {
        logger_.info(QStringLiteral("收到文件信息消息"));
        // A named argument: g++ 12 destroys a temporary handed to a coroutine inside co_await twice.
        const QString connectionId = connection ? c_.view.connectionIdOf(connection) : QString();
        co_await files->handleFileInfo(message, authorizedId, connectionId);
        logger_.info(QStringLiteral("文件信息消息处理完成"));
    } else if (t == "file_chunk_meta") {
        co_await files->handleFileChunkMeta(message, authorizedId);
    } else     if (t == "transfer_complete") {
        // This type is only logged; it changes neither the transfer nor the stored message. The
        // values come from the peer, so they go through forLog first.
        logger_.info(QStringLiteral("收到文件传输完成消息: %1, 发送者: %2")
                         .arg(peer_text::forLog(json::stringField(message, "filename").value_or(QStringLiteral("null"))),
                              peer_text::forLog(json::stringField(message, "senderId").value_or(QStringLiteral("null")))));
    } else if (t == "chunk_received") {
        co_await files->handleChunkReceived(message, authorizedId);
    } else if (t == "text") {
        co_await handleTextMessage(message, authorizedId);
    } else if (t == "transfer_confirmed") {
        // The authorized id goes along with the message, so the file handler need not rely on the
        // sender named in it.
        co_await files->handleTransferConfirmed(message, authorizedId);
    } else if (t == "cancel_transfer" || t == "transfer_cancel") {
        // Two spellings of the same request, handled alike.
        co_await files->handleCancelTransfer(message, authorizedId);
    } else if (t == "heartbeat") {
        // The QPointer converts to a plain pointer here, null if the connection has gone.
        handleHeartbeat(message, authorizedId, connection);
    } else if (t == "heartbeat_reply") {
        logger_.fine(QStringLiteral("收到心跳应答: ") + json::stringField(message, "senderId").value_or(QStringLiteral("null")));
    } else if (t == "web_file_received") {
        co_await handleWebFileReceived(message, authorizedId);
    } else {
        logger_.warning(QStringLiteral("收到未知类型消息: ") + typeText(type));
    }
}

// Stores a chat message once per sender and id. Missing fields are logged and skipped, while
// fields of the wrong kind throw; both happen before the store is changed.
QCoro::Task<> EncryptedEnvelopeHandler::handleTextMessage(Json message, QString authorizedId)
{
    if (!message.contains("content") || !message.contains("senderId") || !message.contains("id")) {
        logger_.warning(QStringLiteral("文本消息缺少必要字段: ") + redacted(message));
        co_return;
    }
    if (!message["id"].is_string())
        throw std::runtime_error("text message id is not text");
    const QString id = json::toQString(message["id"].get<std::string>());
    // The claim is the first non-null of deviceId, senderId and this default. With deviceId "A"
    // and senderId "B" it is A; with deviceId null it is B; with both null it is
    // web_device_browser.
    Json claim = "web_device_browser";
    if (!message.value("deviceId", Json()).is_null())
        claim = message["deviceId"];
    else if (!message["senderId"].is_null())
        claim = message["senderId"];
    const QString claimedSender = typeText(claim);
    // The authorized id wins: if the gate granted X and the message claims A, the text is stored
    // under X and the mismatch is logged. Without an authorized id the two are equal, so no
    // warning appears.
    const QString sender = authorizedId.isEmpty() ? claimedSender : authorizedId;
    if (sender != claimedSender)
        logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 文本消息自报发送者 %1 与本连接被授权的身份 %2 不符 —— 按授权身份归属")
                            .arg(peer_text::forLog(claimedSender), authorizedId));
    if (!message["content"].is_string())
        throw std::runtime_error("text message content is not text");
    const QString content = json::toQString(message["content"].get<std::string>());

    // Message ids are only unique per sending device (they are its clock's milliseconds), so a
    // duplicate is the same id from the same sender, not an equal id from another device.
    if (c_.messageStore.containsMessageFrom(sender, sender, id)) {
        logger_.fine(QStringLiteral("消息已存在，跳过: ID=") + id);
        co_return;
    }

    // The arrival time serves when the stamp is missing or null. A stamp that is present but not
    // parseable text throws instead of being replaced quietly.
    QDateTime timestamp = c_.clock.now();
    if (const auto stamp = message.find("timestamp"); stamp != message.end() && !stamp->is_null()) {
        const auto parsed = stamp->is_string() ? iso_time::parse(json::toQString(stamp->get<std::string>())) : std::nullopt;
        if (!parsed)
            throw std::runtime_error("text message timestamp is not ISO-8601");
        // Converted to local time to match the default above.
        timestamp = parsed->toLocalTime();
    }
    // Must follow the duplicate check. There is no co_await between the two, so no other coroutine
    // on this thread can add the same message in the meantime.
    c_.messageStore.addMessage(
        MessageModel(id, sender, c_.view.ownDeviceId(), content, MessageType::text, timestamp));
    logger_.fine(QStringLiteral("消息已添加到存储: ID=") + id);
    // The callback is optional, and calling an empty std::function throws.
    if (c_.trackReceiveText)
        c_.trackReceiveText(static_cast<int>(content.size()));
}

// Marks a stored file message as completed once the peer reports that it has the file. All three
// fields are required, even senderId, which is only logged; the right to do this is judged by
// authorizedId.
QCoro::Task<> EncryptedEnvelopeHandler::handleWebFileReceived(Json message, QString authorizedId)
{
    const QString transferId = requiredText(message, "transferId");
    const QString fileName = requiredText(message, "fileName");
    const QString senderId = requiredText(message, "senderId");
    logger_.info(QStringLiteral("收到文件接收完成消息: transferId=%1, 文件名=%2, 发送者: %3")
                     .arg(peer_text::forLog(transferId), peer_text::forLog(fileName), peer_text::forLog(senderId)));
    // Without the coordinator nobody can vouch that this peer owns the transfer.
    if (!c_.fileHandler || !c_.fileHandler->controlMessageOwnershipAllows(transferId, authorizedId))
        co_return;
    // Looked up only after the ownership check, so a peer that does not own the transfer cannot
    // learn or change anything about the stored message.
    const auto stored = c_.messageStore.getMessageByTransferId(transferId);
    if (!stored) {
        logger_.warning(QStringLiteral("找不到对应的文件消息: transferId=") + transferId);
        co_return;
    }
    // Builds a changed copy of the record and hands it back to the store.
    c_.messageStore.updateMessage(
        stored->copyWithStatus(FileMessageStatus::completed, QStringLiteral("文件已成功接收: ") + fileName));
    logger_.info(QStringLiteral("文件消息已更新为完成状态: ") + fileName);
}

// Replies to a heartbeat that passed the gate. The reply is addressed to the authorized id, or to
// the claimed sender when there is none.
void EncryptedEnvelopeHandler::handleHeartbeat(const Json& message, const QString& authorizedId, QObject* connection)
{
    logger_.fine(QStringLiteral("收到心跳消息"));
    // A missing senderId becomes an empty claim, which is acceptable as long as the connection has
    // an authorized id.
    const QString claim = json::stringField(message, "senderId").value_or(QString());
    const QString sender = authorizedId.isEmpty() ? claim : authorizedId;
    if (sender != claim)
        logger_.warning(QStringLiteral("🔒 SECURITY(L-1): 心跳自报发送者 \"%1\" 与本连接被授权的身份 %2 不符 —— 按授权身份回应答")
                            .arg(peer_text::forLog(claim), authorizedId));
    // Reached only when neither the gate nor the message names a sender, so there is nobody to
    // address.
    if (sender.isEmpty()) {
        logger_.warning(QStringLiteral("心跳消息缺少发送者ID"));
        return;
    }
    // Null when the socket closed before this ran; there is then nothing to reply on.
    if (connection)
        c_.sender.replyHeartbeatOnSocket(connection, sender);
}

} // namespace tavlimo
