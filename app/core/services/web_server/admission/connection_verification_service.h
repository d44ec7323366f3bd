#pragma once

#include "app/core/services/web_server/admission/admission_environment.h"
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

// The six-digit codes of the connections that wait for one: making, showing, sending, comparing
// and expiring them, and the budget of wrong guesses. Which road a connection takes and what it
// is authorised for is its admission's.
class ConnectionVerificationService : public QObject {
    Q_OBJECT
public:
    // A code is given up (and every request waiting for it turned away) after this many wrong
    // guesses across all connections; three per connection would not bound guessing when any
    // number of connections share one code.
    static constexpr int kCodeFailureBudget = 10;
    // After a wrong code, further codes from the same address wait this long before they are
    // compared; the wait delays the answer, it never refuses a code.
    static constexpr qint64 kAddressCoolDownMs = 3000;

    ConnectionVerificationService(AdmissionEnvironment& environment, VerificationDialogService& dialog,
        Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~ConnectionVerificationService() override;

    // Hooks the server facade sets after construction; each may stay unset.
    std::function<void(const QStringList&)> onConnectionsRejected;
    // Writes one frame on the channel, within the connection's send bound; unset: written as is.
    std::function<bool(WebSocketConnection*, const QByteArray& utf8)> frameWriter;

    // The connection waits for a code: it is asked for one ("verification_required") and the
    // dialog shows the current code, a fresh one when none is current.
    void requestCode(WebSocketConnection* channel, const QString& connectionId, const std::optional<QString>& address,
        const std::optional<Json>& deviceInfo, const std::optional<QString>& claimedId);
    void cleanupVerificationForConnection(const QString& connectionId);
    void dispose();

    // A code typed from an address in its cool-down waits for the cool-down to end and is then
    // compared; codes from one address are compared in the order they came.
    QCoro::Task<VerificationResult> verifyCode(QString typedCode, QString connectionId);
    void sendVerificationResponse(WebSocketConnection* channel, bool success, const QString& message,
        const std::optional<Json>& deviceInfo = std::nullopt);
    bool hasVerificationRequest(const QString& connectionId) const;
    void updatePublicKey(const QString& connectionId, const QString& publicKey);
    void updateDeviceInfo(const QString& connectionId, const Json& info);
    bool cancelVerificationRequest(const QString& connectionId);
    std::optional<VerificationRequest> verificationRequestOf(const QString& connectionId) const;
    QList<VerificationRequest> pendingRequests() const;

    // Exposed for tests and the dialog: the expiry sweep and the reject-all action.
    void checkForExpiredVerifications();
    void rejectAllPendingVerifications();

private:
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

    Logger logger_ { QStringLiteral("ConnectionVerificationService") };
    AdmissionEnvironment& environment_;
    VerificationDialogService& dialog_;
    Clock& clock_;

    // connection id -> request, in insertion order
    std::vector<std::pair<QString, VerificationRequest>> pendingVerifications_;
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
};

} // namespace tavlimo
