#pragma once

#include "app/core/models/inbound_message.h"
#include "app/core/services/web_server/admission_crypto.h"
#include "app/core/services/web_server/admission_environment.h"
#include "app/core/services/web_server/admission_trust_store.h"
#include "app/core/services/web_server/connection_allowance.h"
#include "app/core/services/web_server/connection_gate.h"
#include "app/core/services/web_server/pipeline_registry.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace tavlimo {

class ConnectionVerificationService;

enum class ConnectionIdentityDecision { accept, rejectIdentityChanged, deferUntilKeyVerified };
enum class HandshakeKeyDecision { accept, rejectEncryptionKeyGrab, rejectSigningKeyGrab, deferToPinnedCheck };

// The LAN server's inbound pipeline: every frame of an admitted socket enters here. It routes
// unencrypted frames by type (handshake and key exchange, device information, typed codes,
// trust responses, envelopes), gates everything else by the connection's authorisation, binds
// each connection to the identity and keys it presented, and takes in device information.
class MessageHandlerService : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        PipelineRegistry& registry;
        ConnectionVerificationService& verification;
        AdmissionCrypto& crypto;
        AdmissionTrustStore& trustStore;
        AdmissionEnvironment& environment;
        ConnectionAllowances& allowances;
    };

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

    void handleWebSocketMessage(QObject* connection, const QVariant& frame);
    // A text frame as the socket's UTF-8: a file chunk's text is megabytes, and every widening to
    // UTF-16 and back is a pass over all of it. The frame is shared, never copied: a chunk's
    // ciphertext is read where it lies, and travels on as a slice of it.
    void handleTextFrame(QObject* connection, const QByteArray& utf8);
    void handleBinaryFrame(QObject* connection, const QByteArray& bytes);
    // The connection ended. What it claimed without ever being admitted goes with it: its claimant
    // entry, the peer keys stored under the id it locked (back to the pinned ones) and a device
    // record that no connection was admitted for, unless another live connection claims that id.
    void forgetConnection(QObject* connection);
    void dispose();

    std::optional<QString> authorizedDeviceIdOf(QObject* connection) const;
    std::optional<QString> boundDeviceIdOf(QObject* connection) const;
    static QString presentedPublicKeyOf(QObject* connection);
    static QString presentedSigningKeyOf(QObject* connection);

    static ConnectionIdentityDecision resolveConnectionIdentity(bool claimedIsTrusted,
        const std::optional<QString>& boundId, const std::optional<QString>& provenId, const QString& claimedId);
    static HandshakeKeyDecision resolveHandshakeKeyDecision(const std::optional<QString>& storedEncryptionKey,
        const std::optional<QString>& storedSigningKey, bool otherLiveClaimant,
        const std::optional<QString>& pinnedEncryptionKey, const std::optional<QString>& pinnedSigningKey,
        const QString& presentedEncryptionKey, const std::optional<QString>& presentedSigningKey);
    static bool mayStoreSigningKeyGloballyForDevice(const std::optional<QString>& pinnedEncryptionKey,
        const std::optional<QString>& pinnedSigningKey, const QString& presentedSigningKey);

signals:
    // Published messages, each with "_authorizedSenderId"; emitted after the publishing call returns.
    void messages(const tavlimo::InboundMessage& message);

private:
    void routeObject(QObject* connection, InboundMessage message);
    // Adds the message to `messages` after the current call has returned.
    void publish(InboundMessage message);
    void plaintextGate(QObject* connection, InboundMessage message);
    void handleTrustResponse(QObject* connection, const Json& object);

    // Handshake and key binding.
    void handleEncryptionHandshake(QObject* connection, const Json& frame);
    bool bindHandshakeIdentity(QObject* connection, const QString& claimedId, const QString& encryptionKey,
        const std::optional<QString>& signingKey);
    void lockIdentity(QObject* connection, const QString& deviceId);
    bool hasOtherLiveClaimant(QObject* connection, const QString& deviceId);
    void sendKeyExchange(QObject* connection, const QString& claimedId, bool attestSocket);

    // Device information and codes.
    void handleDeviceInfoUpdate(QObject* connection, const Json& frame);
    void requestIdentityProof(QObject* connection, const QString& connectionId, const QString& deviceId);
    QCoro::Task<> runIdentityProof(QPointer<QObject> connection, QString connectionId, QString deviceId);
    void applyDeferredDeviceInfo(QObject* connection, const QString& deviceId, bool restricted);
    void applyDeviceInfo(
        QObject* connection, const QString& connectionId, const QString& deviceId, const Json& frame, bool restricted);
    void handPendingRequestDeviceInfo(const QString& connectionId, const QString& name, const QString& deviceType,
        bool isWebDevice, const std::optional<QString>& platform);
    QCoro::Task<> handleVerificationCode(QPointer<QObject> connection, QString code, QString verificationId);
    void pinTrustIfCodeVerified(QObject* connection, const QString& connectionId);
    QCoro::Task<> pinTrustFromCodeVerifiedConnection(QPointer<QObject> connection, DeviceModel record);
    void sendVerificationSuccess(QObject* connection);
    std::optional<DeviceModel> deviceRecordOf(QObject* connection);

    static QString reportedDeviceIdOf(const Json& frame);
    void sendJson(QObject* connection, const Json& message);

    Logger logger_ { QStringLiteral("MessageHandlerService") };
    Collaborators c_;
    // device id -> connections that locked their identity to it, in locking order
    QHash<QString, QList<QPointer<QObject>>> claimants_;
};

} // namespace tavlimo
