#pragma once

#include "app/core/models/device_model.h"
#include "app/core/models/inbound_message.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tavlimo {

class PeerCrypto;
class AdmissionEnvironment;
class AdmissionTrustStore;
class ConnectionAllowances;
class ConnectionVerificationService;
class IdentityClaims;
class PipelineRegistry;

enum class ConnectionIdentityDecision { accept, rejectIdentityChanged, deferUntilKeyVerified };
enum class HandshakeKeyDecision { accept, rejectEncryptionKeyGrab, rejectSigningKeyGrab, deferToPinnedCheck };

// How far one connection has come on its way in, and every admission decision about it: the
// handshake and key exchange it answers, the identity it is held to, the device information it
// may report, the code it types, the trust challenge it answers and what it may send in each
// stage. One per connection; the message handler only routes its frames here.
class ConnectionAdmission : public std::enable_shared_from_this<ConnectionAdmission> {
public:
    enum class Stage {
        // Nothing presented yet.
        connected,
        // A handshake was answered: the connection's keys are stored for it.
        keysPresented,
        // The connection claimed a device id and is held to it.
        identityLocked,
        // It claimed a trusted id: its device information waits for the proof of possession.
        trustChallenged,
        // It claimed a trusted id it did not prove: held to it, the device's record untouched.
        restricted,
        // A device id is authorised for it.
        authorized,
    };

    struct Collaborators {
        PipelineRegistry& registry;
        ConnectionVerificationService& verification;
        PeerCrypto& crypto;
        AdmissionTrustStore& trustStore;
        AdmissionEnvironment& environment;
        ConnectionAllowances& allowances;
    };
    // Announces an admitted device's record to the registry of connected devices; may be unset.
    using PublishDevice = std::function<void(const Json&)>;

    ConnectionAdmission(
        const Collaborators& collaborators, IdentityClaims& claims, const PublishDevice& publishDevice, QObject* connection);

    Stage stage() const;

    // One method per inbound admission message.
    void onHandshake(const Json& frame);
    void onKeyExchange(const Json& frame);
    void onDeviceInfo(const Json& frame);
    // "verification_code": its fields are read at once, the check itself runs on.
    void onCodeCheck(const Json& fields);
    void onTrustResponse(const Json& frame);

    // Whether a plain (non-admission) message may pass in the connection's stage: the device id
    // it speaks for when it may. A message that may not is dropped here, with the answer its
    // stage calls for.
    std::optional<QString> mayPass(const InboundMessage& message);
    std::optional<QString> mayPassBinary() const;

    // The connection ended: its claim goes, and with it the peer keys stored under the id it
    // claimed (back to the pinned ones) and a record no connection was admitted for, unless
    // another live connection claims that id.
    void forget();

    std::optional<QString> authorizedDeviceId() const;
    std::optional<QString> boundDeviceId() const;

    static ConnectionIdentityDecision resolveConnectionIdentity(bool claimedIsTrusted,
        const std::optional<QString>& boundId, const std::optional<QString>& provenId, const QString& claimedId);
    static HandshakeKeyDecision resolveHandshakeKeyDecision(const std::optional<QString>& storedEncryptionKey,
        const std::optional<QString>& storedSigningKey, bool otherLiveClaimant,
        const std::optional<QString>& pinnedEncryptionKey, const std::optional<QString>& pinnedSigningKey,
        const QString& presentedEncryptionKey, const std::optional<QString>& presentedSigningKey);
    static bool mayStoreSigningKeyGloballyForDevice(const std::optional<QString>& pinnedEncryptionKey,
        const std::optional<QString>& pinnedSigningKey, const QString& presentedSigningKey);

private:
    // Handshake and key binding.
    void takeKeys(const Json& frame);
    bool bindHandshakeIdentity(
        const QString& claimedId, const QString& encryptionKey, const std::optional<QString>& signingKey);
    void lockIdentity(const QString& deviceId);
    void sendKeyExchange(const QString& claimedId, bool attestSocket);

    // Device information and the trust challenge.
    void requestIdentityProof(const QString& connectionId, const QString& deviceId);
    QCoro::Task<> runIdentityProof(QString connectionId, QString deviceId);
    void applyDeferredDeviceInfo(const QString& deviceId, bool restricted);
    void applyDeviceInfo(const QString& connectionId, const QString& deviceId, const Json& frame, bool restricted);
    void handPendingRequestDeviceInfo(const QString& connectionId, const QString& name, const QString& deviceType,
        bool isWebDevice, const std::optional<QString>& platform);
    std::optional<DeviceModel> deviceRecord() const;
    static QString reportedDeviceIdOf(const Json& frame);

    // Authorisation after a code.
    QCoro::Task<> checkCode(QString code, QString verificationId);
    void pinTrustIfCodeVerified(const QString& connectionId);
    QCoro::Task<> pinTrustFromCodeVerifiedConnection(DeviceModel record);
    void sendVerificationSuccess();
    void sendJson(const Json& message);

    Logger logger_ { QStringLiteral("ConnectionAdmission") };
    Collaborators c_;
    IdentityClaims& claims_;
    const PublishDevice& publishDevice_;
    QPointer<QObject> connection_;
    // The id the connection is held to, once it claimed one.
    std::optional<QString> lockedId_;
    // The trusted id whose private key the connection proved it holds.
    std::optional<QString> provenId_;
    // The trusted id the connection was challenged for (once per connection).
    std::optional<QString> proofRequestedFor_;
    // The trusted id it claimed without proof.
    std::optional<QString> restrictedId_;
    // The device information held back while the proof runs.
    std::optional<Json> deferredDeviceInfo_;
    bool keysPresented_ = false;
    bool trustPinned_ = false;
};

} // namespace tavlimo
