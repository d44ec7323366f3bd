#pragma once

#include "app/core/models/inbound_message.h"
#include "app/core/services/web_server/peer_crypto.h"
#include "app/core/services/web_server/admission/admission_environment.h"
#include "app/core/services/web_server/admission/admission_trust_store.h"
#include "app/core/services/web_server/admission/connection_admission.h"
#include "app/core/services/web_server/admission/identity_claims.h"
#include "app/core/services/web_server/pipeline_registry.h"
#include "app/core/services/web_server/websocket/connection_allowance.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tavlimo {

class ConnectionVerificationService;

// The LAN server's inbound pipeline: every frame of an admitted socket enters here. It routes
// the admission messages (handshake and key exchange, device information, typed codes, trust
// responses) to the connection's admission, envelopes to the envelope intake, and the rest,
// once the connection's admission lets them pass, to the dispatch by type.
class MessageHandlerService : public QObject {
    Q_OBJECT
public:
    // What every connection's admission works with.
    using Collaborators = ConnectionAdmission::Collaborators;

    explicit MessageHandlerService(Collaborators collaborators, QObject* parent = nullptr);
    ~MessageHandlerService() override;

    // Seams for the envelope intake, the dispatch by type, the file coordinator and the registry
    // of connected devices; each may stay unset (the frame is then only logged).
    std::function<void(QObject*, const Json&)> encryptedMessageHandler;
    std::function<void(InboundMessage, QString, QPointer<QObject>)> webMessageDispatcher;
    // A binary frame with the device id its connection is authorised for: frames carry no
    // identity, so the connection's is theirs.
    std::function<void(QByteArray, QString)> binaryChunkHandler;
    std::function<void(const Json&)> discoveryAddDevice;
    // A device id was authorised for a connection (first time, or another id).
    std::function<void(const QString& connectionId)> connectionAuthorized;

    void handleWebSocketMessage(QObject* connection, const QVariant& frame);
    // A text frame as the socket's UTF-8: a file chunk's text is megabytes, and every widening to
    // UTF-16 and back is a pass over all of it. The frame is shared, never copied: a chunk's
    // ciphertext is read where it lies, and travels on as a slice of it.
    void handleTextFrame(QObject* connection, const QByteArray& utf8);
    void handleBinaryFrame(QObject* connection, const QByteArray& bytes);
    // The connection ended; its admission lets go of what the connection claimed.
    void forgetConnection(QObject* connection);
    void dispose();

    std::optional<QString> boundDeviceIdOf(QObject* connection) const;
    // The connection's admission, made on first use and dropped with the connection's object.
    // Shared, so that a frame whose handling ends its connection keeps its admission to the end.
    std::shared_ptr<ConnectionAdmission> admissionOf(QObject* connection) const;

signals:
    // Published messages, each with "_authorizedSenderId"; emitted after the publishing call returns.
    void messages(const tavlimo::InboundMessage& message);

private:
    void routeObject(QObject* connection, InboundMessage message);
    // Adds the message to `messages` after the current call has returned.
    void publish(InboundMessage message);
    void passPlainMessage(QObject* connection, InboundMessage message);

    struct Held {
        std::shared_ptr<ConnectionAdmission> admission;
        QMetaObject::Connection watch;
    };

    Logger logger_ { QStringLiteral("MessageHandlerService") };
    Collaborators c_;
    // Shared by every connection's admission, which even a const lookup may create.
    mutable IdentityClaims claims_;
    mutable std::unordered_map<QObject*, Held> admissions_;
};

} // namespace tavlimo
