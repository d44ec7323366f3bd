#pragma once

#include "app/core/services/account/account_attestation.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/one_shot.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace tavlimo {

class OrvantaAccountSession;

// The mutual same-account attestation on one connection, after its key exchange: each side
// challenges the other, answers the other's challenge with a proof, verifies the other's proof,
// and the negotiation ends with one AttestResult. It only sees decrypted attestation messages as
// maps and hands the maps it sends to its owner, who carries them in the connection's
// encrypted envelope.
//
// The listener (A) sends its request first; the dialer (B) sends its own request and then its
// proof, which binds both challenges; A answers only once B's proof verified, and B accepts the
// link only once A's proof verified too. What either side sends first is useless to anyone who
// does not hold the account's membership key: no token travels, and every proof is bound to
// both devices' keys, both challenges and its direction. A channel that presents this device's
// own signing key (a connection handed back to it) is refused at once.
//
// Owners feed messages without awaiting, so handlers may overlap; the responded and
// request-sent flags and the first peer challenge keep at most one response and one request
// leaving each side. Shared ownership lets a handler that is still awaiting a proof outlive its
// owner's reference.
class AccountAttestNegotiator : public std::enable_shared_from_this<AccountAttestNegotiator> {
public:
    static constexpr Clock::Duration kTimeLimit = std::chrono::seconds(15);
    static constexpr int kChallengeBytes = 32;

    struct Setup {
        OrvantaAccountSession& session;
        bool dialer;
        QString ownSigningKey;
        // The Ed25519 key that the peer presented in this connection's key exchange.
        QString channelSigningKey;
        DeviceIdentityClaim ownClaim;
        // The device id that the peer's connection presented.
        QString channelDeviceId;
        std::function<void(const Json&)> send;
        Clock& clock;
    };

    static std::shared_ptr<AccountAttestNegotiator> create(Setup setup);

    // Once only: starts the 15 s limit; the listener then sends its request at once. A channel
    // of this device's own signing key ends the negotiation with "reflected".
    void start();
    // One decrypted attestation message. Does nothing once the result is complete.
    QCoro::Task<> handleIncoming(Json message);
    // Ends a pending negotiation with "disposed".
    void dispose();

    const OneShot<AttestResult>& result() const { return result_; }
    bool isDialer() const { return dialer_; }

private:
    explicit AccountAttestNegotiator(Setup setup);

    QCoro::Task<> onRequest(Json message);
    QCoro::Task<> onResponse(Json message);
    QCoro::Task<> respond();
    void sendMyRequest();
    void maybeComplete();
    void fail(const QString& reason);
    void sendFailed(const QString& code);
    bool boundToChannel(const QString& key);
    // The channel as both sides see it, for a proof in `direction` by `prover`.
    AttestationContext context(const QString& direction, const DeviceIdentityClaim& prover) const;

    OrvantaAccountSession& session_;
    bool dialer_;
    QString ownSigningKey_;
    QString channelSigningKey_;
    DeviceIdentityClaim ownClaim_;
    QString channelDeviceId_;
    std::function<void(const Json&)> send_;
    Clock& clock_;

    QByteArray ownChallenge_;
    // The first challenge the peer sent: its proof binds that one, and so does ours.
    std::optional<QByteArray> peerChallenge_;
    bool peerVerified_ = false;
    std::optional<DeviceIdentityClaim> verifiedPeerClaim_;
    bool responded_ = false;
    // A proof is being issued: a second request meanwhile must not issue another.
    bool responding_ = false;
    bool requestSent_ = false;
    bool started_ = false;
    std::unique_ptr<ClockTimer> timer_;
    OneShot<AttestResult> result_;
    Logger logger_{QStringLiteral("AccountAttestNegotiator")};
};

} // namespace tavlimo
