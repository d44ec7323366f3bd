#pragma once

#include "app/core/models/inbound_message.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/web_server/admission/connection_gate.h"
#include "app/core/services/web_server/peer_crypto.h"
#include "app/core/services/web_server/messaging/inbound_file_message_handler.h"
#include "app/core/services/web_server/messaging/outbound_message_sender.h"
#include "app/core/services/web_server/messaging/pipeline_connection_view.h"
#include "app/core/services/web_server/messaging/replay_cache.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace tavlimo {

enum class InboundCryptoDecision { process, dropNoPresentedEncryptionKey, dropNoPresentedSigningKey };

// Opens "encrypted_message" envelopes (age, replay, the connection's presented keys, signature,
// decryption) and dispatches the application messages inside them, and the few plain ones the
// pipeline lets through, by type.
class EncryptedEnvelopeHandler {
public:
    struct Collaborators {
        PipelineConnectionView& view;
        const PeerCrypto& crypto;
        OutboundMessageSender& sender;
        ReplayCache& replayCache;
        MessageStoreService& messageStore;
        InboundFileMessageHandler* fileHandler = nullptr; // absent until the file coordinator is wired
        Clock& clock;
        std::function<void(int)> trackReceiveText = {};   // content length in UTF-16 code units
    };

    explicit EncryptedEnvelopeHandler(Collaborators collaborators);

    // The envelope's nonce: 16 random bytes in URL-safe Base64 with padding.
    static constexpr qsizetype kMaxNonceLength = 24;

    // Never raises; drops are logged and leave the connection open.
    void handleEncryptedMessage(QObject* connection, const Json& frame);
    // Dispatch of one application message by type; started without waiting. A file chunk goes on
    // with its ciphertext where it came in; every other type is read as JSON.
    QCoro::Task<> handleWebMessage(InboundMessage message, QString authorizedId, QPointer<QObject> connection);

private:
    void openEnvelope(QObject* connection, const Json& frame);
    void decideAndDispatch(QObject* connection, const Json& inner, const QString& claimedSender, bool doubleEncoded,
                           const QString& replayKey);
    void requestHandshake(QObject* connection);
    QCoro::Task<> handleTextMessage(Json message, QString authorizedId);
    QCoro::Task<> handleWebFileReceived(Json message, QString authorizedId);
    void handleHeartbeat(const Json& message, const QString& authorizedId, QObject* connection);

    Logger logger_{QStringLiteral("MessageHandlerService")};
    Collaborators c_;
};

} // namespace tavlimo
