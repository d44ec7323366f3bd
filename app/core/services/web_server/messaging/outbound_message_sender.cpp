/*
 * Encrypts outgoing messages separately for each key that a device's connections presented, and
 * writes the resulting envelopes to the matching sockets. A message is turned into JSON text once,
 * sealed per key, and sent socket by socket, so a failing key or socket costs only its own share.
 * Broadcasting repeats this for each known device, while heartbeat replies go to a single socket.
 * Frames encrypted elsewhere skip the sealing and are matched to connections by key. Keys,
 * connections and device records are read through the view at each call; nothing is cached here.
 */
#include "app/core/services/web_server/messaging/outbound_message_sender.h"

#include "app/core/utils/async.h"
#include "app/core/utils/iso_time.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace tavlimo {

namespace {

// For the log only: "raw" marks a value that is no object, "null" an object without a usable type.
QString typeForLog(const Json& message)
{
    if (!message.is_object())
        return QStringLiteral("raw");
    const auto type = json::stringField(message, "type");
    return type ? *type : QStringLiteral("null");
}

// Objects pass unchanged and a string keeps its value: "hi" becomes {"data":"hi"}. Other values
// are serialised into text first, so 42 becomes {"data":"42"} and [1,2] becomes {"data":"[1,2]"}.
Json normalised(const Json& message)
{
    if (message.is_object())
        return message;
    if (message.is_string())
        return Json{{"data", message}};
    return Json{{"data", message.dump()}};
}

} // namespace

// The view, the crypto and the clock are held by reference and must outlive the sender.
OutboundMessageSender::OutboundMessageSender(PipelineConnectionView& view, const PeerCrypto& crypto, Clock& clock)
    : view_(view), crypto_(crypto), clock_(clock)
{
}

std::optional<QString> OutboundMessageSender::envelopeFor(const QString& presentedKey, const QString& plaintext) const
{
    // Encryption comes first because the signature is made over its result; when it fails, nothing
    // is signed or built.
    const auto sealed = crypto_.encryptMessageWithPeerKey(presentedKey, plaintext);
    if (!sealed)
        return std::nullopt;
    // The signature covers the ciphertext string in UTF-8, exactly the text placed in the
    // envelope, not bytes decoded from it.
    const auto signature = crypto_.signBytes(sealed->ciphertext.toUtf8());
    Json envelope;
    envelope["type"] = "encrypted_message";
    envelope["senderId"] = json::toStd(view_.ownDeviceId());
    envelope["ciphertext"] = json::toStd(sealed->ciphertext);
    envelope["iv"] = json::toStd(sealed->iv);
    envelope["signature"] = json::stringOrNull(signature);
    envelope["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
    return json::dump(envelope);
}

bool OutboundMessageSender::sendToDevice(const QString& deviceId, const Json& message)
{
    logger_.info(QStringLiteral("发送消息到设备: %1, type=%2").arg(deviceId, typeForLog(message)));
    if (!view_.hasDeviceInfo(deviceId)) {
        logger_.warning(QStringLiteral("找不到设备信息: ") + deviceId);
        return false;
    }
    const QList<QObject*> connections = view_.deviceConnections(deviceId);
    if (connections.isEmpty()) {
        logger_.warning(QStringLiteral("设备没有活动连接: %1 (%2)").arg(view_.deviceDisplayName(deviceId), deviceId));
        return false;
    }
    // An envelope would be sealed a second time here. Text that is already encrypted goes through
    // sendRawStringToDevice instead.
    if (message.is_object() && json::stringField(message, "type") == QStringLiteral("encrypted_message")) {
        logger_.warning(QStringLiteral("Attempting to double-encrypt message"));
        return false;
    }
    // Serialised once, so all key groups carry the same plaintext.
    const QString plaintext = json::dump(normalised(message));

    // Connections grouped by the key they presented, in fan-out order, so each key costs one
    // encryption however many sockets presented it.
    std::vector<std::pair<QString, QList<QObject*>>> groups;
    int skipped = 0;
    for (QObject* connection : connections) {
        const QString key = view_.presentedPublicKeyOf(connection);
        if (key.isEmpty()) {
            ++skipped;
            continue;
        }
        // Groups keep the order in which keys first appear. Four connections with keys A, B, A and
        // none give A with two sockets, B with one, and one skipped: two encryptions in all.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
        if (it == groups.end())
            groups.push_back({key, {connection}});
        else
            it->second.append(connection);
    }
    if (skipped > 0)
        logger_.warning(QStringLiteral("🔒 SECURITY(L-2): %1 有 %2 条连接从未出示加密公钥，跳过这些连接（不回落全局表、不明文降级），其余连接照发")
                            .arg(deviceId)
                            .arg(skipped));

    // One successful write makes the result true, so true does not mean that every connection got
    // the message.
    bool anyWritten = false;
    for (const auto& [key, group] : groups) {
        const auto frame = envelopeFor(key, plaintext);
        if (!frame) {
            logger_.severe(QStringLiteral("🔒 SECURITY: 用本连接出示的钥加密失败（%1）— 跳过这组连接，绝不明文降级").arg(deviceId));
            continue;
        }
        for (QObject* connection : group) {
            // The try sits inside the loop because sendText raises when a socket refuses; the
            // remaining sockets still get their frame.
            try {
                view_.sendText(connection, *frame);
                anyWritten = true;
            } catch (...) {
                logger_.warning(QStringLiteral("Failed to send encrypted message to connection: ")
                                + describeException(std::current_exception()));
            }
        }
    }
    if (anyWritten) {
        logger_.info(QStringLiteral("Successfully sent encrypted message to ") + deviceId);
        return true;
    }
    logger_.severe(QStringLiteral("🔒 SECURITY: 到 %1 的加密消息一条都没发出去（无可用连接钥或全部发送失败）").arg(deviceId));
    return false;
}

void OutboundMessageSender::broadcast(const Json& message)
{
    const QList<QObject*> connections = view_.allConnections();
    const QStringList devices = view_.knownDeviceIds();
    logger_.info(QStringLiteral("广播消息到 %1 个连接").arg(connections.size()));
    // Wrapping here keeps the value's own type: 42 goes out as {"data":42}, where sendToDevice
    // called directly would send {"data":"42"}. As an object, the payload then passes normalised()
    // unchanged.
    const Json payload = message.is_object() ? message : Json{{"data", message}};
    QList<QObject*> fannedOut;
    for (const QString& deviceId : devices) {
        try {
            // Recorded before sending, so a device whose send fails still counts as covered, and
            // the closing loop reports only connections that belong to no known device.
            fannedOut.append(view_.deviceConnections(deviceId));
            if (sendToDevice(deviceId, payload))
                logger_.info(QStringLiteral("已发送加密消息到设备: ") + deviceId);
            else
                logger_.warning(QStringLiteral("发送加密消息到设备 %1 失败（跳过，其余设备照发）").arg(deviceId));
        } catch (...) {
            logger_.warning(QStringLiteral("广播消息失败: ") + describeException(std::current_exception()));
        }
    }
    // These connections get nothing but a log entry; there is no plaintext fallback.
    for (QObject* connection : connections) {
        if (!fannedOut.contains(connection))
            logger_.severe(QStringLiteral("🔒 SECURITY: Refusing to send unencrypted message to unverified connection - encryption required"));
    }
}

bool OutboundMessageSender::sendRawStringToDevice(const QString& deviceId, const QString& presentedKey,
                                                  const QByteArray& frame)
{
    const QList<QObject*> connections = view_.deviceConnections(deviceId);
    if (connections.isEmpty()) {
        logger_.warning(QStringLiteral("设备没有活动连接（裸发已加密块）: ") + deviceId);
        return false;
    }
    bool anyWritten = false;
    for (QObject* connection : connections) {
        // A connection without a key reports an empty string, which would equal an empty
        // presentedKey; the first test rules that match out. Sockets with another key are passed
        // over because the frame was not encrypted for them.
        if (presentedKey.isEmpty() || view_.presentedPublicKeyOf(connection) != presentedKey)
            continue;
        try {
            view_.sendUtf8Text(connection, frame);
            anyWritten = true;
        } catch (...) {
            logger_.warning(QStringLiteral("裸发已加密块到连接失败: ") + describeException(std::current_exception()));
        }
    }
    if (!anyWritten)
        logger_.warning(QStringLiteral("裸发已加密块失败：没有出示这把钥的可用连接: ") + deviceId);
    return anyWritten;
}

QStringList OutboundMessageSender::presentedEncryptionKeysForDevice(const QString& deviceId) const
{
    // Distinct keys in connection order, each usable as the presentedKey of sendRawStringToDevice.
    // Two sockets with key A and one with B give A, B.
    QStringList keys;
    for (QObject* connection : view_.deviceConnections(deviceId)) {
        const QString key = view_.presentedPublicKeyOf(connection);
        if (!key.isEmpty() && !keys.contains(key))
            keys.append(key);
    }
    return keys;
}

std::optional<QString> OutboundMessageSender::presentedEncryptionKeyOf(QObject* connection) const
{
    const QString key = view_.presentedPublicKeyOf(connection);
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

std::optional<QString> OutboundMessageSender::presentedSigningKeyOf(QObject* connection) const
{
    const QString key = view_.presentedSigningKeyOf(connection);
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

void OutboundMessageSender::registerPresentedKeys(QObject* connection, const QString& encryptionKey,
                                                  const QString& signingKey)
{
    // The view's default key getters read from presented_keys too, so what is set here decides how
    // later messages to this connection are sealed.
    presented_keys::set(connection, encryptionKey, signingKey);
}

void OutboundMessageSender::replyHeartbeatOnSocket(QObject* connection, const QString& receiverId)
{
    // Without a receiver id there is nobody to address, and no reply is built.
    if (receiverId.isEmpty())
        return;
    // A reply is best effort: missing key, failed encryption and refused write are logged at the
    // lowest level used here and never reach the caller.
    try {
        const QString key = view_.presentedPublicKeyOf(connection);
        if (key.isEmpty()) {
            logger_.fine(QStringLiteral("本连接未出示加密公钥，跳过心跳应答: ") + receiverId);
            return;
        }
        Json reply;
        reply["type"] = "heartbeat_reply";
        reply["protocolVersion"] = "1.0";
        reply["senderId"] = json::toStd(view_.ownDeviceId());
        reply["receiverId"] = json::toStd(receiverId);
        reply["timestamp"] = json::toStd(iso_time::formatUtc(clock_.now()));
        // Sealed directly rather than through sendToDevice, which would fan the reply out to all
        // of the device's connections.
        const auto frame = envelopeFor(key, json::dump(reply));
        if (!frame) {
            logger_.fine(QStringLiteral("心跳应答加密失败，跳过"));
            return;
        }
        view_.sendText(connection, *frame);
        logger_.fine(QStringLiteral("已回心跳应答（只回源 socket）: ") + receiverId);
    } catch (...) {
        logger_.fine(QStringLiteral("心跳应答发送失败（忽略）: ") + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
