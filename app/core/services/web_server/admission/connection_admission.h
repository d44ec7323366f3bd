#pragma once

#include "app/core/models/device_model.h"
#include "app/core/models/inbound_message.h"
#include "app/core/services/web_server/admission/sealed_passage.h"
#include "app/core/utils/clock.h"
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
class TrustChallengeStep;

// How far one connection has come on its way in, and every admission decision about it: the road
// it takes on arrival (key exchange, same-account attestation, trust challenge, verification
// switched off, or the code), the handshake and key exchange it answers, the identity it is held
// to, the device information it may report, the code it types, the trust challenge it answers,
// the device id it is authorised for and what it may send in each stage. One per connection; the
// message handler only routes its frames here, and the verification service only keeps the codes.
class ConnectionAdmission : public std::enable_shared_from_this<ConnectionAdmission> {
public:
    enum class Stage {
        // Nothing presented yet.
        connected,
        // A handshake was answered: the connection's keys are stored for it.
        keysPresented,
        // The connection claimed a device id and is held to it.
        identityLocked,
        // It claimed a trusted id and was challenged to prove it holds its key; its device
        // information waits for the proof.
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
        Clock& clock;
    };
    // Announces an admitted device's record to the registry of connected devices; may be unset.
    using PublishDevice = std::function<void(const Json&)>;
    // A device id was authorised for the connection (first time, or another id); may be unset.
    using ConnectionAuthorized = std::function<void(const QString& connectionId)>;

    // The "error" code (and, lower-cased, the "disconnect" reason) of a connection turned away
    // because this device holds no usable keys.
    static inline const QString kEncryptionUnavailableCode = QStringLiteral("ENCRYPTION_UNAVAILABLE");

    ConnectionAdmission(const Collaborators& collaborators, IdentityClaims& claims, const PublishDevice& publishDevice,
        const ConnectionAuthorized& connectionAuthorized, QObject* connection);

    Stage stage() const;

    // The road a new connection takes on arrival, with the device information of its address.
    QCoro::Task<> requestVerification(QString connectionId, std::optional<Json> deviceInfo);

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
    // The same for the inner message of an envelope this connection sent, by its "type" value.
    SealedPassage mayPassSealed(const Json& innerType) const;

    // The connection ended: its claim goes, and with it the peer keys stored under the id it
    // claimed (back to the pinned ones) and a record no connection was admitted for, unless
    // another live connection claims that id.
    void forget();
    // The connection is ending: a proof it still owes fails, and its authorisation goes.
    void connectionEnded();

    // The authorisation record.
    void markConnectionAuthorized(const QString& connectionId, const QString& deviceId, const QString& source);
    std::optional<QString> authorizedDeviceId() const;
    std::optional<QString> boundDeviceId() const;
    bool isConnectionIdentityProven() const { return identityProven_; }
    bool isVerificationDisabledConnection() const { return verificationDisabled_; }
    bool isConnectionCodeVerified() const { return codeVerified_; }
    // Admitted by a proof, a code or verification switched off (an attested peer is admitted by
    // its trust record alone).
    bool isConnectionApproved() const { return identityProven_ || verificationDisabled_ || codeVerified_; }
    // A trust record without a pinned signing key cannot be proven by a challenge.
    bool isLegacyTrustRecord(const QString& deviceId) const;

    // The trust challenge: true once the connection signed it with the pinned key of the id it
    // claims. A connection has one challenge at a time; callers asking for the same id share it.
    QCoro::Task<bool> proveTrustedIdentity(QString connectionId, QString claimedId);
    void handleTrustResponse(const QString& connectionId, const Json& message);
    bool hasTrustChallenge() const;

private:
    // The arrival road.
    // False when the connection was turned away because the own keys cannot be had.
    QCoro::Task<bool> performKeyExchange(QString connectionId);
    void refuseWithoutEncryption();
    QCoro::Task<> handleAccountAttest(
        QString connectionId, QString claimedId, std::optional<int> token, std::optional<QString> remoteAddress);
    // "disconnect" with the reason, then the close 100 ms later.
    void turnAway(const QString& reason);
    bool isCurrent(const QString& connectionId) const;
    // This device's "device_info", the answer to an admitted connection.
    QCoro::Task<> sendVerificationSuccessSimple();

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
    void pinTrustIfCodeVerified();
    QCoro::Task<> pinTrustFromCodeVerifiedConnection(DeviceModel record);
    void sendVerificationSuccess();
    void markConnectionCodeVerified(const QString& connectionId);
    void sendJson(const Json& message);

    Logger logger_ { QStringLiteral("ConnectionAdmission") };
    Collaborators c_;
    IdentityClaims& claims_;
    const PublishDevice& publishDevice_;
    const ConnectionAuthorized& connectionAuthorized_;
    QPointer<QObject> connection_;
    // The device id the connection is authorised for.
    std::optional<QString> authorizedId_;
    // How it was admitted.
    bool identityProven_ = false;
    bool verificationDisabled_ = false;
    bool codeVerified_ = false;
    // The proof of possession it owes, while it owes one.
    std::shared_ptr<TrustChallengeStep> trustChallenge_;
    // The close that follows a "disconnect" sent on the arrival road.
    std::unique_ptr<ClockTimer> closeTimer_;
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
