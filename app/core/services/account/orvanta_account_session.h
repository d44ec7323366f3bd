#pragma once

#include "app/core/config/account_service_config.h"
#include "app/core/services/account/account_attestation.h"
#include "app/core/services/account/account_membership.h"
#include "app/core/services/account/account_models.h"
#include "app/core/services/account/jwks_verifier.h"
#include "app/core/services/account/orvanta_api_client.h"
#include "app/core/services/account/token_store.h"
#include "app/core/services/account/zk/zk_account_record.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/shared_task.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavlimo {

class DedicatedClipboardTokenCache;
class OrvantaZkAuth;
class PreferenceStore;
class SecureStore;
struct ZkOutcome;

// The one place that knows whether the user is signed in to the account service: it holds the
// access token (memory only) and the refresh token (memory and keychain), publishes every change
// of the account state, and runs sign-in, registration, reset, sign-out and deletion. Account
// operations return an AuthResult and never raise for a refused or failed request.
//
// Epochs instead of cancellation: every adoption and sign-out raises a generation, and work that
// began under an older one drops its result.
class OrvantaAccountSession : public QObject {
    Q_OBJECT

public:
    using Hook = std::function<QCoro::Task<>()>;

    // What the session takes from the device's other services.
    struct Environment {
        // This device's id (the LAN server's), "unknown_server_device" while it is not loaded.
        std::function<QString()> deviceIdProvider;
        std::function<QCoro::Task<QString>()> deviceNameProvider;
        // Used by the same-account attestation proof.
        std::function<std::optional<QString>(const QByteArray&)> bytesSigner;
        std::function<std::optional<QString>()> signingKeyProvider;
        std::function<bool(const QString&, const QByteArray&, const QString&)> signatureVerifier;
        // Deletes or downgrades the account-sourced trusts of that account (every account with none).
        std::function<QCoro::Task<int>(std::optional<QString>)> accountTrustRemover;
    };

    struct Options {
        // How long a sign-out waits for the pre-sign-out cleanup before it goes on without it.
        Clock::Duration preSignOutCleanupLimit = std::chrono::seconds(8);
        OrvantaApiClient::Options api {};
    };

    OrvantaAccountSession(AccountServiceConfig config, OrvantaApiClient::LocaleProvider localeProvider,
                          SecureStore& keychain, PreferenceStore& preferences, Clock& clock, Environment environment,
                          Options options, QObject* parent = nullptr);
    ~OrvantaAccountSession() override;

    const AccountState& state() const { return state_; }
    bool isSignedIn() const { return state_.isSignedIn(); }
    const Environment& environment() const { return environment_; }
    const AccountServiceConfig& config() const { return api_->config(); }
    OrvantaApiClient& api() { return *api_; }

    // At start-up: a stored profile and refresh token sign in at once (the access token follows
    // from a refresh in the background); anything less wipes what is stored.
    QCoro::Task<> restoreSession();
    // The access token, refreshed first when less than 120 s are left; null when signed out.
    QCoro::Task<std::optional<QString>> getAccessToken();
    // The clipboard-scoped bearer; null when the account gives no clipboard access now. Raises
    // ClipboardTokenTransientException for a temporary condition.
    QCoro::Task<std::optional<QString>> getClipboardToken();

    QCoro::Task<AuthResult> signIn(QString email, QString password);
    QCoro::Task<AuthResult> registerAccount(QString code, QString email, QString password);
    // Sets a new password (and a new user key); never signs in.
    QCoro::Task<AuthResult> resetPassword(QString code, QString email, QString password);
    QCoro::Task<AuthResult> sendCode(QString email, QString purpose);
    QCoro::Task<AuthResult> forgotPassword(QString email);
    // Deletes the signed-in account, then signs out.
    QCoro::Task<AuthResult> deleteAccount(QString code);
    // The stored key record when it belongs to the signed-in account.
    QCoro::Task<std::optional<ZkAccountRecord>> clipboardAccountRecord();

    // The user's sign-out, in this order: the pre-sign-out cleanup (at most 8 s, while the
    // tokens still work), the clipboard tokens voided, a new epoch, the sign-out hook, the
    // account trusts removed, the service told, the stored session and key record wiped, and a
    // signed-out event. It runs whole even when already signed out.
    QCoro::Task<> signOut();

    // A slot holds one hook; a setter that wants an earlier one to run too captures and calls it.
    void setPreSignOutCleanup(Hook hook) { preSignOutCleanup_ = std::move(hook); }
    const Hook& preSignOutCleanup() const { return preSignOutCleanup_; }
    void setOnSignOut(Hook hook) { onSignOut_ = std::move(hook); }
    const Hook& onSignOut() const { return onSignOut_; }

    // The signed-in account's membership keys, derived from its stored key record (read once per
    // sign-in); null when signed out or when this device holds no key record of the account.
    QCoro::Task<std::optional<AccountMembership>> membership();

    // Same-account attestation. A proof for this connection: the transcript authenticated with
    // the account's membership key and signed with the device key; null when signed out, without
    // the account's key record, without device keys, or for a channel whose two ends present one
    // signing key. No token goes into it. Throws only for a transcript key that is not Base64.
    QCoro::Task<std::optional<PeerAttestation>> issueAttestation(AttestationContext context);
    // Checks the peer's proof against this device's own view of the channel (both challenges,
    // both channel keys, the direction of the peer's proof). Every failure is a reason; throws
    // only for a transcript key that is not Base64.
    QCoro::Task<AttestResult> verifyAttestation(PeerAttestation attestation, AttestationContext context);
    // Whether a DNS-SD announcement's hint is this account's; false until membership() has read
    // the keys of the current sign-in.
    bool matchesAccountHint(const QString& hint, std::optional<qint64> epoch, qint64 nowMs) const;

    // The account service's signing keys, fetched at most once a day unless forced; an older set
    // (in memory, else the cached one) stays in use while the service cannot be reached.
    QCoro::Task<std::optional<JwksVerifier>> ensureJwks(bool forceRefresh = false);
    QCoro::Task<std::optional<JwksVerifier>> loadJwksFromCache();

signals:
    // Every state change, also when the new state equals the old one; not replayed to a new
    // listener, which reads state() instead.
    void stateChanged(const tavlimo::AccountState& state);

private:
    void setState(AccountState state);
    QCoro::Task<bool> refresh();
    // Started without waiting: at restore (a refresh, the cached keys) and after adoption (a fetch).
    QCoro::Task<> refreshInBackground();
    QCoro::Task<> loadJwksInBackground(bool fetch);
    QCoro::Task<bool> doRefresh();
    QCoro::Task<> forceSignOutInvalid();
    QCoro::Task<> endSession(bool userSignOut);
    QCoro::Task<> runPreSignOutCleanup();
    QCoro::Task<AuthResult> adoptZk(ZkOutcome outcome, QString email);
    QCoro::Task<AuthResult> adoptSession(Json answer, QString email);
    QCoro::Task<> enrichProfile(AccountProfile profile, quint64 generation);
    QCoro::Task<> discardUnadopted(ZkOutcome outcome);
    QCoro::Task<std::optional<QString>> safeDisplayName();
    void startLogout(const QString& accessToken);
    void clearTokens();
    bool movedOn(quint64 generation, const QString& accessToken) const;
    OrvantaZkAuth& zk();
    DedicatedClipboardTokenCache& clipboardTokens();

    Clock& clock_;
    Environment environment_;
    Options options_;
    std::unique_ptr<OrvantaApiClient> api_;
    TokenStore tokens_;
    SecureStore& keychain_;
    PreferenceStore& preferences_;
    std::unique_ptr<OrvantaZkAuth> zk_;
    std::unique_ptr<DedicatedClipboardTokenCache> clipboardTokens_;

    AccountState state_ = AccountState::signedOut();
    std::optional<QString> accessToken_;
    qint64 accessExpiresAtMs_ = 0;
    std::optional<QString> refreshToken_;
    std::optional<SharedTask<bool>> refreshing_;
    quint64 generation_ = 0;
    bool ended_ = false;
    std::optional<JwksVerifier> jwks_;
    qint64 jwksFetchedAtMs_ = 0;
    // The membership keys of the sign-in of that epoch.
    std::optional<AccountMembership> membership_;
    quint64 membershipGeneration_ = 0;
    Hook preSignOutCleanup_;
    Hook onSignOut_;
    Logger logger_ {QStringLiteral("OrvantaAccountSession")};
};

} // namespace tavlimo
