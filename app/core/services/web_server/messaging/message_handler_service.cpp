/*
 * Sorts incoming socket frames by kind and by their "type" field, and asks the connection's
 * admission before plain messages and binary chunks go further. Text is parsed and routed either
 * to an admission step, to the envelope handler, or to publication and dispatch under the
 * authorised device id. Admissions are created on demand, keyed by connection pointer, and share
 * one set of identity claims. Published messages arrive through the event loop, so the service's
 * thread has to run one.
 */
#include "app/core/services/web_server/messaging/message_handler_service.h"

#include "app/core/utils/async.h"

#include <QMetaObject>

#include <stdexcept>

namespace tavlimo {

// claims_ is built from c_.registry, so c_ must stay declared before claims_: members are
// initialised in declaration order.
MessageHandlerService::MessageHandlerService(Collaborators collaborators, QObject* parent)
    : QObject(parent)
    , c_(collaborators)
    , claims_(c_.registry)
{
}

MessageHandlerService::~MessageHandlerService()
{
    // The QObject base would drop these watches only after admissions_ is destroyed. Cutting them
    // first keeps a connection that dies during teardown from erasing in a map that is going away.
    for (auto& [connection, held] : admissions_)
        QObject::disconnect(held.watch);
}

// Only the shared claims are emptied; the admissions stay in the map.
void MessageHandlerService::dispose() { claims_.clear(); }

std::shared_ptr<ConnectionAdmission> MessageHandlerService::admissionOf(QObject* connection) const
{
    // A connection that is already gone has nothing to keep: it is asked, never admitted.
    if (!connection)
        return std::make_shared<ConnectionAdmission>(c_, claims_, discoveryAddDevice, connectionAuthorized, connection);
    auto it = admissions_.find(connection);
    if (it == admissions_.end()) {
        Held held { std::make_shared<ConnectionAdmission>(c_, claims_, discoveryAddDevice, connectionAuthorized, connection), {} };
        // Erasing on destruction keeps a later object at the same address from inheriting this
        // admission. The lambda uses the pointer only as a key, since the derived part of the
        // connection is already gone when destroyed is emitted.
        held.watch = QObject::connect(
                connection, &QObject::destroyed, this, [this, connection] { admissions_.erase(connection); });
        it = admissions_.emplace(connection, std::move(held)).first;
    }
    return it->second.admission;
}

void MessageHandlerService::forgetConnection(QObject* connection)
{
    // Looks up without creating, and leaves the entry in place: the map drops it when the
    // connection object is destroyed.
    if (const auto it = admissions_.find(connection); it != admissions_.end())
        it->second.admission->forget();
}

std::optional<QString> MessageHandlerService::boundDeviceIdOf(QObject* connection) const
{
    // Asking is enough to create and store an admission for a live connection not seen before.
    return admissionOf(connection)->boundDeviceId();
}

void MessageHandlerService::publish(InboundMessage message)
{
    // With this as context, a queued message is discarded if the service is destroyed before the
    // event loop delivers it.
    QMetaObject::invokeMethod(
        this, [this, message = std::move(message)] { emit messages(message); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Intake

void MessageHandlerService::handleWebSocketMessage(QObject* connection, const QVariant& frame)
{
    if (frame.typeId() == QMetaType::QString)
        handleTextFrame(connection, frame.toString().toUtf8());
    else if (frame.typeId() == QMetaType::QByteArray)
        handleBinaryFrame(connection, frame.toByteArray());
    else
        logger_.warning(QStringLiteral("收到未知类型的WebSocket消息: ") + QString::fromLatin1(frame.typeName()));
}

void MessageHandlerService::handleTextFrame(QObject* connection, const QByteArray& utf8)
{
    const auto record = c_.registry.getDeviceInfoByWebSocket(connection);
    logger_.info(QStringLiteral("收到来自设备 ") + (record ? record->id() : QStringLiteral("unknown"))
        + QStringLiteral(" 的消息"));
    // Whatever parsing, routing or a handler throws ends here as a log line, so one bad frame does
    // not unwind into the caller.
    try {
        auto parsed = InboundMessage::read(utf8);
        if (!parsed)
            throw std::runtime_error("malformed JSON");
        // Valid JSON that is no object, such as [1,2], is ignored without counting as a failure.
        if (!parsed->isObject()) {
            logger_.info(QStringLiteral("消息类型: not a map"));
            return;
        }
        routeObject(connection, std::move(*parsed));
    } catch (...) {
        logger_.warning(QStringLiteral("处理WebSocket消息失败: ") + describeException(std::current_exception()));
    }
}

// The frame is taken, not copied: a file chunk's text is megabytes. Only the admission messages
// and envelopes, which read every member, get the whole message as JSON.
void MessageHandlerService::routeObject(QObject* connection, InboundMessage message)
{
    // A reference into message: neither fields nor typeIt may be used once message has been moved.
    // The type is copied into its own string and stays usable.
    const Json& fields = message.fields();
    const auto typeIt = fields.find("type");
    // A type that is not a string, such as 5, gives an empty string, matches no branch and goes on
    // as a plain message.
    const QString type
        = typeIt != fields.end() && typeIt->is_string() ? json::toQString(typeIt->get<std::string>()) : QString();
    logger_.info(QStringLiteral("消息类型: ") + (typeIt == fields.end() ? QStringLiteral("(无)") : type));

    if (type == QLatin1String("verification_code")) {
        admissionOf(connection)->onCodeCheck(fields);
        return;
    }
    // The one branch that does not return: a heartbeat is marked and then still goes through
    // passPlainMessage.
    if (type == QLatin1String("heartbeat"))
        c_.registry.markHeartbeatSeen(connection);
    else if (type == QLatin1String("device_info")) {
        admissionOf(connection)->onDeviceInfo(std::move(message).toJson());
        return;
    } else if (type == QLatin1String("handshake") || type == QLatin1String("key_exchange")) {
        logger_.info(QStringLiteral("路由到加密握手处理: ") + type);
        if (type == QLatin1String("handshake"))
            admissionOf(connection)->onHandshake(std::move(message).toJson());
        else
            admissionOf(connection)->onKeyExchange(std::move(message).toJson());
        return;
    } else if (type == QLatin1String("trust_response")) {
        admissionOf(connection)->onTrustResponse(std::move(message).toJson());
        return;
    } else if (type == QLatin1String("encrypted_message")) {
        if (encryptedMessageHandler)
            encryptedMessageHandler(connection, std::move(message).toJson());
        else
            logger_.warning(QStringLiteral("没有加密信封处理器，丢弃 encrypted_message"));
        return;
    }
    passPlainMessage(connection, std::move(message));
}

void MessageHandlerService::passPlainMessage(QObject* connection, InboundMessage message)
{
    // No id means the message is neither published nor dispatched.
    const std::optional<QString> authorizedId = admissionOf(connection)->mayPass(message);
    if (!authorizedId)
        return;
    // The published copy shares the ciphertext with the dispatched message.
    InboundMessage published = message;
    // Assignment replaces a value the peer may have sent under this name. The dispatched message
    // stays as received and gets the id as a separate argument.
    published.fields()["_authorizedSenderId"] = json::toStd(*authorizedId);
    // Publishing is queued, so the dispatcher below runs before the receivers of the signal
    // although it is called later.
    publish(std::move(published));
    if (webMessageDispatcher)
        webMessageDispatcher(std::move(message), *authorizedId, QPointer<QObject>(connection));
}

void MessageHandlerService::handleBinaryFrame(QObject* connection, const QByteArray& bytes)
{
    c_.registry.getDeviceInfoByWebSocket(connection);
    // Without an id, or with no handler set, the chunk is dropped.
    const std::optional<QString> authorizedId = admissionOf(connection)->mayPassBinary();
    if (authorizedId && binaryChunkHandler)
        binaryChunkHandler(bytes, *authorizedId);
}

} // namespace tavlimo
