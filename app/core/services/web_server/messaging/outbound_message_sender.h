#pragma once
#include "app/core/services/web_server/peer_crypto.h"
#include "app/core/services/web_server/messaging/pipeline_connection_view.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavlimo {

// Everything this device sends to a connected device after the handshake: always encrypted for
// the key each connection presented in its own handshake, never in plain text.
class OutboundMessageSender {
public:
    OutboundMessageSender(PipelineConnectionView& view, const PeerCrypto& crypto, Clock& clock = Clock::system());

    // A JSON object is sent as it is; any other value travels as {"data": value-as-text}.
    bool sendToDevice(const QString& deviceId, const Json& message);
    void broadcast(const Json& message);
    // Writes an already encrypted text (UTF-8) to the device's connections that presented
    // `presentedKey`.
    bool sendRawStringToDevice(const QString& deviceId, const QString& presentedKey, const QByteArray& frame);
    QStringList presentedEncryptionKeysForDevice(const QString& deviceId) const;
    std::optional<QString> presentedEncryptionKeyOf(QObject* connection) const;
    std::optional<QString> presentedSigningKeyOf(QObject* connection) const;
    void registerPresentedKeys(QObject* connection, const QString& encryptionKey, const QString& signingKey);
    // Answers a heartbeat on the socket it came from only.
    void replyHeartbeatOnSocket(QObject* connection, const QString& receiverId);

private:
    // The "encrypted_message" envelope of `plaintext` for one presented key; nullopt when
    // encryption failed.
    std::optional<QString> envelopeFor(const QString& presentedKey, const QString& plaintext) const;

    Logger logger_{QStringLiteral("MessageHandlerService")};
    PipelineConnectionView& view_;
    const PeerCrypto& crypto_;
    Clock& clock_;
};

} // namespace tavlimo
