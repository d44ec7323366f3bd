#pragma once

#include "app/core/services/web_server/peer_crypto.h"
#include "app/core/services/web_server/admission/admission_environment.h"
#include "app/core/services/web_server/admission/admission_trust_store.h"
#include "app/core/services/web_server/admission/trust_challenge_info.h"
#include "app/core/services/web_server/admission/verification_request.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

class WebSocketConnection;

class VerificationDialogService;

struct VerificationResult {
    bool success = false;
    QString message;
    bool shouldDisconnect = false;
};

// Decides how each new LAN WebSocket connection is admitted (same-account attestation, proof of a
// trusted identity, pass with verification switched off, or the six-digit code) and keeps, per
// connection id, whether the connection is approved and which device id it may speak for.
class ConnectionVerificationService : public QObject {
    Q_OBJECT
public:
    using AddressLookup = std::function<std::optional<QString>(WebSocketConnection*)>;

    // A code is given up (and every request waiting for it turned away) after this many wrong
    // guesses across all connections; three per connection would not bound guessing when any
    // number of connections share one code.
    static constexpr int kCodeFailureBudget = 10;
    // After a wrong code, further codes from the same address wait this long before they are
    // compared; the wait delays the answer, it never refuses a code.
    static constexpr qint64 kAddressCoolDownMs = 3000;
    // The "error" code (and, lower-cased, the "disconnect" reason) of a connection turned away
    // because this device holds no usable keys.
    static inline const QString kEncryptionUnavailableCode = QStringLiteral("ENCRYPTION_UNAVAILABLE");

    ConnectionVerificationService(PeerCrypto& crypto, AdmissionTrustStore& trustStore,
        AdmissionEnvironment& environment, VerificationDialogService& dialog, Clock& clock = Clock::system(),
        QObject* parent = nullptr);
    ~ConnectionVerificationService() override;

    // Hooks the server facade sets after construction; each may stay unset.
    std::function<void(const QStringList&)> onConnectionsRejected;
    std::function<void(WebSocketConnection*, const QString&)> deviceConnectionRegistrar;
    std::function<std::optional<QString>(WebSocketConnection*)> presentedEncryptionKeyLookup;
    std::function<std::optional<QString>(WebSocketConnection*)> presentedSigningKeyLookup;
    std::function<bool(WebSocketConnection*, const QString&)> isConnectionCurrent;
    // Writes one frame on the channel, within the connection's send bound; unset: written as is.
    std::function<bool(WebSocketConnection*, const QByteArray& utf8)> frameWriter;
    // A device id was authorised for the connection (first time, or another id).
    std::function<void(const QString& connectionId, const QString& deviceId)> onConnectionAuthorized;

    QCoro::Task<> requestVerification(
        WebSocketConnection* channel, QString connectionId, AddressLookup addressLookup, std::optional<Json> deviceInfo);

    void markConnectionAuthorized(const QString& connectionId, const QString& deviceId, const QString& source);
    std::optional<QString> authorizedDeviceIdOf(const QString& connectionId) const;
    bool isConnectionIdentityProven(const QString& connectionId) const;
    bool isVerificationDisabledConnection(const QString& connectionId) const;
    bool isConnectionCodeVerified(const QString& connectionId) const;
    bool isConnectionApproved(const QString& connectionId) const;
    bool isLegacyTrustRecord(const QString& deviceId) const;

    QCoro::Task<> sendVerificationSuccess(
        WebSocketConnection* channel, QString deviceId, std::optional<QString> address, std::optional<int> port);
    QCoro::Task<> sendVerificationSuccessSimple(WebSocketConnection* channel);
    void cleanupVerificationForConnection(const QString& connectionId);
    void dispose();

    // Code road. A code typed from an address in its cool-down waits for the cool-down to end
    // and is then compared; codes from one address are compared in the order they came.
    QCoro::Task<VerificationResult> verifyCode(QString typedCode, QString connectionId);
    void markConnectionCodeVerified(const QString& connectionId);
    void sendVerificationResponse(WebSocketConnection* channel, bool success, const QString& message,
        const std::optional<Json>& deviceInfo = std::nullopt);
    bool hasVerificationRequest(const QString& connectionId) const;
    void updatePublicKey(const QString& connectionId, const QString& publicKey);
    void updateDeviceInfo(const QString& connectionId, const Json& info);
    bool cancelVerificationRequest(const QString& connectionId);
    std::optional<VerificationRequest> verificationRequestOf(const QString& connectionId) const;
    QList<VerificationRequest> pendingRequests() const;

    // Trust challenge.
    QCoro::Task<bool> proveTrustedIdentity(WebSocketConnection* channel, QString connectionId, QString claimedId);
    void handleTrustResponse(const QString& connectionId, const Json& message);
    bool hasTrustChallenge(const QString& connectionId) const { return trustChallenges_.contains(connectionId); }

    // The server id as peers see it in "senderId".
    QString serverDeviceIdOrPlaceholder() const;

    // Exposed for tests and the dialog: the expiry sweep and the reject-all action.
    void checkForExpiredVerifications();
    void rejectAllPendingVerifications();

private:
    // False when the connection was turned away because the own keys cannot be had.
    QCoro::Task<bool> performKeyExchange(WebSocketConnection* channel, QString connectionId);
    void refuseWithoutEncryption(WebSocketConnection* channel);
    QCoro::Task<> handleAccountAttest(WebSocketConnection* channel, QString connectionId, QString claimedId,
        std::optional<int> token, std::optional<QString> remoteAddress);
    // "disconnect" with the reason, then the close 100 ms later.
    void turnAway(WebSocketConnection* channel, const QString& reason);
    bool connectionStillCurrent(WebSocketConnection* channel, const QString& connectionId) const;
    void issueCodeRequest(WebSocketConnection* channel, const QString& connectionId, const std::optional<QString>& address,
        const std::optional<Json>& deviceInfo, const std::optional<QString>& claimedId);
    QString generateVerificationCode() const;
    void rotateVerificationCode(qint64 now);
    void checkAndCloseVerificationDialog();
    void showVerificationDialog(const QString& code);
    void refreshDialog();
    void handDialogCurrentList();
    void removeRequest(const QString& connectionId);
    void forgetCode();
    VerificationResult compareCode(const QString& typedCode, const QString& connectionId);
    void startCoolDown(const QString& address, qint64 now);
    void spendCodeBudget();
    void sendJson(WebSocketConnection* channel, const Json& message);
    void runSoon(std::function<void()> work);
    QString describeDeviceInfo(const std::optional<Json>& deviceInfo) const;

    Logger logger_ { QStringLiteral("ConnectionVerificationService") };
    PeerCrypto& crypto_;
    AdmissionTrustStore& trustStore_;
    AdmissionEnvironment& environment_;
    VerificationDialogService& dialog_;
    Clock& clock_;

    // connection id -> request, in insertion order
    std::vector<std::pair<QString, VerificationRequest>> pendingVerifications_;
    QHash<QString, std::shared_ptr<TrustChallengeInfo>> trustChallenges_;
    QSet<QString> identityProvenConnections_;
    QSet<QString> verificationDisabledConnections_;
    QSet<QString> codeVerifiedConnections_;
    QHash<QString, QString> authorizedDeviceIds_;
    std::optional<QString> currentCode_;
    std::optional<qint64> codeIssuedAt_;
    std::unique_ptr<ClockTimer> timeoutChecker_;
    std::optional<QString> dialogCode_;
    // Wrong guesses against the current code, over every connection.
    int currentCodeFailures_ = 0;
    // remote address -> end of its cool-down (ms since the epoch)
    QHash<QString, qint64> addressCoolDownUntil_;
    // remote address -> the turn its codes take, while any code from it waits or is compared
    struct AddressTurn;
    std::map<QString, std::shared_ptr<AddressTurn>> addressTurns_;
    // connection id -> codes of it waiting or being compared now
    QHash<QString, int> checksInFlight_;
    // Pending close timers of attestation disconnects.
    std::vector<std::unique_ptr<ClockTimer>> closeTimers_;
};

} // namespace tavlimo
