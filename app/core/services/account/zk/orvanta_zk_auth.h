#pragma once

#include "app/core/services/account/zk/kdf_params.h"
#include "app/core/services/account/zk/zk_key_store.h"
#include "app/core/services/account/zk/zk_outcome.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/secret_bytes.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

class OrvantaApiClient;
struct ApiResult;

// A KDF upgrade that a sign-in decided on: copies of the password and the user key, the target
// parameters and what the request needs. Wiped when dropped.
class PendingKdfUpgrade {
public:
    PendingKdfUpgrade(QString password, SecretBytes userKey, KdfParams target, QString accessToken,
                      QString authHashB64, QString accountId);
    ~PendingKdfUpgrade();
    PendingKdfUpgrade(const PendingKdfUpgrade&) = delete;
    PendingKdfUpgrade& operator=(const PendingKdfUpgrade&) = delete;

    const QString& password() const { return password_; }
    const SecretBytes& userKey() const { return userKey_; }
    const KdfParams& target() const { return target_; }
    const QString& accessToken() const { return accessToken_; }
    const QString& authHashB64() const { return authHashB64_; }
    const QString& accountId() const { return accountId_; }

private:
    QString password_;
    SecretBytes userKey_;
    KdfParams target_;
    QString accessToken_;
    QString authHashB64_;
    QString accountId_;
};

// The zero-knowledge flows against the account service: sign-in (prelogin, then a login with
// the authentication hash, or the one-time upgrade of a legacy account), registration, and
// password reset with a new user key. The password never leaves the device except in that
// legacy upgrade, once. Ordinary failures end as outcomes with a kind and a reason code.
class OrvantaZkAuth {
public:
    // Whether the session that adopted a sign-in is still the one a detached job works for.
    using SessionCheck = std::function<bool()>;

    static constexpr std::chrono::seconds kMaxPendingMfa {300};

    OrvantaZkAuth(OrvantaApiClient& api, ZkKeyStore store, QString issuer, QString webOrigin, Clock& clock);
    ~OrvantaZkAuth();

    QCoro::Task<ZkOutcome> login(QString email, QString password, QString deviceId, std::optional<QString> displayName);
    QCoro::Task<ZkOutcome> registerAccount(QString email, QString code, QString password, QString deviceId,
                                           std::optional<QString> displayName);
    QCoro::Task<ZkOutcome> resetPasswordNewKey(QString email, QString code, QString newPassword);

    // Runs the upgrade detached. It writes the keychain record only when the service took the new
    // credentials, `stillCurrent` holds and the stored record still belongs to the account.
    void startKdfUpgrade(std::shared_ptr<PendingKdfUpgrade> upgrade, SessionCheck stillCurrent);

    // Drops every pending second factor (wiping its credentials), then deletes the record.
    QCoro::Task<> forget();

    ZkKeyStore& store() { return store_; }
    std::size_t pendingMfaCount() const { return pendingMfa_.size(); }
    const std::optional<ZkOutcome>& lastMfa() const { return lastMfa_; }

private:
    struct Creds;
    struct NewCreds;
    struct Prelogin;
    struct Accepted;
    struct PendingMfa;

    QCoro::Task<ZkOutcome> guard(QCoro::Task<ZkOutcome> flow);
    QCoro::Task<ZkOutcome> loginFlow(QString email, QString password, QString deviceId, std::optional<QString> displayName);
    QCoro::Task<ZkOutcome> newCredentialFlow(bool reset, QString email, QString code, QString password,
                                             QString deviceId, std::optional<QString> displayName);
    QCoro::Task<Prelogin> prelogin(QString email);
    QCoro::Task<std::optional<Accepted>> loginWith(Prelogin prelogin, QString email, QString password,
                                                   QString deviceId, std::optional<QString> displayName);
    QCoro::Task<std::optional<Accepted>> loginV1(Prelogin prelogin, QString email, QString password,
                                                 QString deviceId, std::optional<QString> displayName);
    QCoro::Task<std::optional<Accepted>> upgradeV0(Prelogin prelogin, QString email, QString password,
                                                   QString deviceId, std::optional<QString> displayName);
    QCoro::Task<Creds> derive(QString password, QByteArray salt, KdfParams params);
    QCoro::Task<NewCreds> newCreds(QString password, const SecretBytes& userKey, KdfParams params);
    QCoro::Task<std::optional<Accepted>> accept(QString email, Json answer, Creds& creds, QByteArray salt,
                                                KdfParams params, bool mfaAllowed);
    std::shared_ptr<PendingKdfUpgrade> maybeUpgradeKdf(const QString& password, const Accepted& accepted) const;
    QCoro::Task<> runKdfUpgrade(std::shared_ptr<PendingKdfUpgrade> upgrade, SessionCheck stillCurrent);
    void keepPendingMfa(const QString& token, Creds creds, std::chrono::seconds lifetime);
    void sweepPendingMfa();

    OrvantaApiClient& api_;
    ZkKeyStore store_;
    QString issuer_;
    QString webOrigin_;
    Clock& clock_;
    std::map<QString, std::unique_ptr<PendingMfa>> pendingMfa_;
    std::optional<ZkOutcome> lastMfa_;
    Logger logger_ {QStringLiteral("OrvantaZkAuth")};
};

} // namespace tavlimo
