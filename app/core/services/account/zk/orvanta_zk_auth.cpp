/*
 * Runs zero-knowledge sign-in, registration, password reset and the KDF upgrade against the
 * account service. A sign-in asks prelogin for salt and cost, derives credentials and goes through
 * loginV1 or upgradeV0; registration and reset create a new user key instead. These paths end in
 * accept, which either parks the credentials for a second factor or unwraps the user key and
 * writes the account record. ZkFailure and ZkKdfException carry failures up to guard, which makes
 * them outcomes. A KDF upgrade is decided during sign-in but runs only once startKdfUpgrade is
 * called.
 */
#include "app/core/services/account/zk/orvanta_zk_auth.h"

#include "app/core/config/account_service_config.h"
#include "app/core/crypto/crypto_failure.h"
#include "app/core/services/account/orvanta_api_client.h"
#include "app/core/services/account/zk/clipboard_account_keys.h"
#include "app/core/services/account/zk/orvanta_kdf.h"
#include "app/core/utils/async.h"
#include "app/core/utils/base64.h"

#include <algorithm>
#include <cmath>

namespace tavlimo {

namespace {

// Ends a flow with a failed outcome of this kind and reason.
struct ZkFailure {
    AuthErrorType type;
    QString code;
};

ZkFailure failureOf(const ApiResult& result)
{
    // Without an error code the status stands in for it: a bare 503 becomes "http_503".
    return ZkFailure {result.errorType,
                      result.errorCode.value_or(QStringLiteral("http_") + QString::number(result.status))};
}

// JSON numbers compare by value: 1 and 1.0 are both version 1.
bool numberEquals(const Json& object, const char* key, double expected)
{
    const auto it = object.find(key);
    // An absent key or a value of another type, such as the text "1", counts as not equal.
    return it != object.end() && it->is_number() && it->get<double>() == expected;
}

QString errorTypeName(const std::exception_ptr& error)
{
    // Rethrowing is the way to learn the type behind an exception_ptr. Only a fixed name is
    // returned, so no exception message reaches the log.
    try {
        std::rethrow_exception(error);
    } catch (const ZkKdfException&) {
        return QStringLiteral("ZkKdfException");
    } catch (const crypto::CryptoFailure&) {
        return QStringLiteral("CryptoFailure");
    } catch (const std::bad_alloc&) {
        return QStringLiteral("bad_alloc");
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

} // namespace

// Both halves come from one master key. The hash is sent to the service, while the KEK stays here
// to wrap and unwrap the user key.
struct OrvantaZkAuth::Creds {
    SecretBytes authHash;
    SecretBytes kek;

    QString authHashB64() const { return base64::encode(authHash.view().toByteArray()); }
};

// The salt and cost must be the ones that creds was derived with, since the service hands them
// back at prelogin and a later sign-in has to arrive at the same hash.
struct OrvantaZkAuth::NewCreds {
    Creds creds;
    QByteArray salt;
    KdfParams kdf;
    QString protectedUserKey;

    // The new-credential object that registration, reset and the KDF upgrade send.
    Json body() const
    {
        Json map = Json::object();
        map["auth_hash"] = json::toStd(creds.authHashB64());
        map["kdf_version"] = 1;
        map["kdf"] = kdf.toJson();
        map["salt"] = json::toStd(base64::encode(salt));
        map["protected_user_key"] = json::toStd(protectedUserKey);
        return map;
    }
};

// A prelogin answer that has passed its checks: the cost is within bounds and the salt holds 16 to
// 32 bytes.
struct OrvantaZkAuth::Prelogin {
    int authVersion = 1;
    KdfParams kdf;
    QByteArray salt;
};

// A completed sign-in. The user key and hash travel beside the outcome because maybeUpgradeKdf
// needs them after accept has returned.
struct OrvantaZkAuth::Accepted {
    ZkOutcome outcome;
    SecretBytes userKey;
    QString authHashB64;
};

// Credentials waiting for the second factor. The entry owns its timer, so removing the entry drops
// both together.
struct OrvantaZkAuth::PendingMfa {
    Creds creds;
    std::unique_ptr<ClockTimer> expiry;
};

PendingKdfUpgrade::PendingKdfUpgrade(QString password, SecretBytes userKey, KdfParams target, QString accessToken,
                                     QString authHashB64, QString accountId)
    : password_(password.constData(), password.size()) // our own buffer, not one shared with the caller
    , userKey_(std::move(userKey))
    , target_(std::move(target))
    , accessToken_(std::move(accessToken))
    , authHashB64_(std::move(authHashB64))
    , accountId_(std::move(accountId))
{
}

PendingKdfUpgrade::~PendingKdfUpgrade()
{
    // A QString frees its buffer without clearing it, so these two texts are wiped by hand; the
    // user key sits in SecretBytes.
    wipeText(password_);
    wipeText(authHashB64_);
}

OrvantaZkAuth::OrvantaZkAuth(OrvantaApiClient& api, ZkKeyStore store, QString issuer, QString webOrigin, Clock& clock)
    : api_(api)
    , store_(std::move(store))
    , issuer_(std::move(issuer))
    , webOrigin_(std::move(webOrigin))
    , clock_(clock)
{
}

OrvantaZkAuth::~OrvantaZkAuth() = default;

QCoro::Task<ZkOutcome> OrvantaZkAuth::login(QString email, QString password, QString deviceId,
                                            std::optional<QString> displayName)
{
    auto awaited = co_await guard(loginFlow(email, password, deviceId, displayName));
    co_return awaited;
}

QCoro::Task<ZkOutcome> OrvantaZkAuth::registerAccount(QString email, QString code, QString password, QString deviceId,
                                                      std::optional<QString> displayName)
{
    auto awaited = co_await guard(newCredentialFlow(false, email, code, password, deviceId, displayName));
    co_return awaited;
}

QCoro::Task<ZkOutcome> OrvantaZkAuth::resetPasswordNewKey(QString email, QString code, QString newPassword)
{
    // Reset sends neither device id nor display name, so the shared flow gets empty values that
    // its reset branch does not read.
    auto awaited = co_await guard(newCredentialFlow(true, email, code, newPassword, QString(), std::nullopt));
    co_return awaited;
}

// Exceptions from the flow surface at the co_await, which is why it stands inside the try. Other
// exception types, such as the runtime_error of zkRandomBytes, pass on to the caller.
QCoro::Task<ZkOutcome> OrvantaZkAuth::guard(QCoro::Task<ZkOutcome> flow)
{
    try {
        ZkOutcome outcome = co_await std::move(flow);
        co_return outcome;
    } catch (const ZkFailure& failure) {
        logger_.info(QStringLiteral("zk flow failed code=") + failure.code);
        co_return ZkOutcome::fail(failure.type, failure.code);
    } catch (const ZkKdfException& refusal) {
        logger_.warning(QStringLiteral("zk kdf failed code=") + refusal.code());
        co_return ZkOutcome::fail(AuthErrorType::keyUnavailable, refusal.code());
    }
}

QCoro::Task<ZkOutcome> OrvantaZkAuth::loginFlow(QString email, QString password, QString deviceId,
                                                std::optional<QString> displayName)
{
    const Prelogin answer = co_await prelogin(email);
    std::optional<Accepted> accepted = co_await loginWith(answer, email, password, deviceId, displayName);
    // An empty result comes only from accept asking for a second factor, and accept sets lastMfa_
    // just before it returns one.
    if (!accepted)
        co_return ZkOutcome(*lastMfa_);
    // Only decides; the session starts the job once it has adopted this sign-in. The acceptance's
    // user key is wiped with it when this frame ends, whatever happens here.
    accepted->outcome.kdfUpgrade = maybeUpgradeKdf(password, *accepted);
    co_return std::move(accepted->outcome);
}

QCoro::Task<ZkOutcome> OrvantaZkAuth::newCredentialFlow(bool reset, QString email, QString code, QString password,
                                                        QString deviceId, std::optional<QString> displayName)
{
    // Registration and reset both start with a new random user key, so clipboard keys derived from
    // an earlier user key cannot be derived again after a reset.
    const SecretBytes userKey = zkRandomBytes(kZkKeyLength);
    NewCreds fresh = co_await newCreds(password, userKey, KdfParams::forNewCredentials());
    // Two awaits in one conditional expression destroy a temporary twice under g++ 12.
    ApiResult result;
    if (reset)
        result = co_await api_.resetPasswordV1(code, fresh.body(), email);
    else
        result = co_await api_.registerV1(code, fresh.body(), deviceId, displayName, email);
    if (!result.ok)
        throw failureOf(result);
    // With mfaAllowed false, accept throws on a second-factor request instead of returning null,
    // so the dereference below has a value.
    std::optional<Accepted> accepted = co_await accept(email, std::move(result.body), fresh.creds, fresh.salt, fresh.kdf, false);
    co_return std::move(accepted->outcome);
}

QCoro::Task<OrvantaZkAuth::Prelogin> OrvantaZkAuth::prelogin(QString email)
{
    // The answer decides how much work this device does and what it sends next, so each part is
    // checked before any derivation starts.
    const ApiResult result = co_await api_.prelogin(email);
    if (!result.ok)
        throw failureOf(result);
    const Json& body = result.body;
    try {
        Prelogin answer;
        if (numberEquals(body, "auth_version", 0))
            answer.authVersion = 0;
        else if (numberEquals(body, "auth_version", 1))
            answer.authVersion = 1;
        else
            throw ZkKdfException(QStringLiteral("bad_auth_version"));
        if (!numberEquals(body, "kdf_version", 1))
            throw ZkKdfException(QStringLiteral("bad_kdf_version"));
        // A missing "kdf" is read as JSON null, which fromJson refuses with "invalid_kdf_params".
        answer.kdf = KdfParams::fromJson(body.value("kdf", Json()));
        answer.kdf.validate();
        // An absent salt reads as the empty text; one of another JSON type is as unusable.
        const auto salt = body.find("salt");
        if (salt != body.end() && !salt->is_string())
            throw ZkKdfException(QStringLiteral("bad_salt"));
        answer.salt = decodeStdBase64Strict(json::stringField(body, "salt").value_or(QString()));
        // This also catches the absent salt, whose empty text decodes to zero bytes.
        if (answer.salt.size() < 16 || answer.salt.size() > 32)
            throw ZkKdfException(QStringLiteral("bad_salt"));
        co_return answer;
    } catch (const ZkKdfException& refusal) {
        // The prefix tells these refusals from the same codes raised later in a flow: a cost that
        // is too low arrives as "prelogin_kdf_params_too_weak".
        throw ZkFailure {AuthErrorType::keyUnavailable, QStringLiteral("prelogin_") + refusal.code()};
    }
}

QCoro::Task<std::optional<OrvantaZkAuth::Accepted>> OrvantaZkAuth::loginWith(Prelogin answer, QString email,
                                                                              QString password, QString deviceId,
                                                                              std::optional<QString> displayName)
{
    std::optional<Accepted> accepted;
    if (answer.authVersion == 1) {
        accepted = co_await loginV1(answer, email, password, deviceId, displayName);
        co_return accepted;
    }
    // This device has seen the account in the zero-knowledge form: a service that now asks for
    // the password is not believed, and the password is not sent.
    const bool knownUpgraded = co_await store_.isKnownV1(email);
    if (knownUpgraded)
        throw ZkFailure {AuthErrorType::keyUnavailable, QStringLiteral("downgrade_refused")};
    accepted = co_await upgradeV0(answer, email, password, deviceId, displayName);
    co_return accepted;
}

QCoro::Task<std::optional<OrvantaZkAuth::Accepted>> OrvantaZkAuth::loginV1(Prelogin answer, QString email,
                                                                            QString password, QString deviceId,
                                                                            std::optional<QString> displayName)
{
    // The password goes no further than this derivation; the request below carries only the hash.
    Creds creds = co_await derive(password, answer.salt, answer.kdf);
    ApiResult result = co_await api_.loginV1(creds.authHashB64(), deviceId, displayName, email);
    if (!result.ok)
        throw failureOf(result);
    std::optional<Accepted> accepted = co_await accept(email, std::move(result.body), creds, answer.salt, answer.kdf, true);
    co_return accepted;
}

QCoro::Task<std::optional<OrvantaZkAuth::Accepted>> OrvantaZkAuth::upgradeV0(Prelogin answer, QString email,
                                                                              QString password, QString deviceId,
                                                                              std::optional<QString> displayName)
{
    Creds creds = co_await derive(password, answer.salt, answer.kdf);
    const SecretBytes userKey = zkRandomBytes(kZkKeyLength);
    // The new user key is wrapped before the request, so the service receives it only in its
    // protected form.
    const QString protectedUserKey = wrapUserKey(creds.kek, userKey);
    ApiResult result =
        co_await api_.upgradeLogin(creds.authHashB64(), deviceId, displayName, email, password, protectedUserKey);
    // Another sign-in upgraded the account between our prelogin and this request. The salt and
    // cost may now differ, so prelogin runs again and the credentials are derived afresh.
    if (result.status == 409 && result.errorCode == QLatin1String("already_upgraded")) {
        logger_.info(QStringLiteral("v0 upgrade lost the race, re-prelogin as v1"));
        const Prelogin again = co_await prelogin(email);
        // If the service still reports version 0, the original 409 is raised. Together with the
        // direct call to loginV1, this keeps the retry to a single round.
        if (again.authVersion != 1)
            throw failureOf(result);
        std::optional<Accepted> accepted = co_await loginV1(again, email, password, deviceId, displayName);
        co_return accepted;
    }
    if (!result.ok)
        throw failureOf(result);
    std::optional<Accepted> accepted = co_await accept(email, std::move(result.body), creds, answer.salt, answer.kdf, true);
    co_return accepted;
}

QCoro::Task<OrvantaZkAuth::Creds> OrvantaZkAuth::derive(QString password, QByteArray salt, KdfParams params)
{
    // The master key lives only in this frame; callers get the two derived halves.
    const SecretBytes masterKey = co_await deriveMasterKeyAsync(password, salt, params);
    co_return Creds {deriveAuthHash(masterKey), deriveKek(masterKey)};
}

QCoro::Task<OrvantaZkAuth::NewCreds> OrvantaZkAuth::newCreds(QString password, const SecretBytes& userKey,
                                                             KdfParams params)
{
    // 16 bytes is the shortest salt that deriveMasterKey and prelogin accept.
    const QByteArray salt = zkRandomBytes(16).view().toByteArray();
    Creds creds = co_await derive(password, salt, params);
    QString protectedUserKey = wrapUserKey(creds.kek, userKey);
    co_return NewCreds {std::move(creds), salt, params, std::move(protectedUserKey)};
}

QCoro::Task<std::optional<OrvantaZkAuth::Accepted>> OrvantaZkAuth::accept(QString email, Json answer, Creds& creds,
                                                                          QByteArray salt, KdfParams params,
                                                                          bool mfaAllowed)
{
    // An absent or false flag falls through to the session fields below.
    if (json::boolField(answer, "mfa_required") == true) {
        if (!mfaAllowed)
            throw ZkFailure {AuthErrorType::server, QStringLiteral("unexpected_mfa")};
        const auto token = json::stringField(answer, "mfa_token");
        const auto expiresIn = answer.find("expires_in");
        // "expires_in" may be missing, but a value of another type is refused rather than replaced
        // by the default.
        if (!token || token->isEmpty() || (expiresIn != answer.end() && !expiresIn->is_number()))
            throw ZkFailure {AuthErrorType::server, QStringLiteral("malformed_mfa")};
        // However long the service asks for, the credentials stay in memory for at most 300 s.
        double seconds = expiresIn == answer.end() ? double(kMaxPendingMfa.count()) : std::trunc(expiresIn->get<double>());
        // A request for 3600 gives 300, 299.9 gives 299, and a missing value gives the full 300.
        seconds = std::min(seconds, double(kMaxPendingMfa.count()));
        sweepPendingMfa();
        // The credentials are moved out of the caller's object, so the map holds them alone. Zero
        // or negative seconds become 0, for which keepPendingMfa keeps nothing.
        keepPendingMfa(*token, std::move(creds), std::chrono::seconds(seconds > 0 ? qint64(seconds) : 0));
        ZkOutcome outcome = ZkOutcome::fail(AuthErrorType::mfaRequired, QStringLiteral("mfa_required"));
        outcome.mfaToken = *token;
        lastMfa_ = outcome;
        co_return std::nullopt;
    }

    const auto accessToken = json::stringField(answer, "access_token");
    const auto refreshToken = json::stringField(answer, "refresh_token");
    const auto accountId = json::stringField(answer, "account_id");
    const auto protectedUserKey = json::stringField(answer, "protected_user_key");
    const auto userKeyId = json::stringField(answer, "user_key_id");
    // The required fields are checked together before the store is touched, so an incomplete
    // answer leaves the stored record as it was.
    if (!numberEquals(answer, "auth_version", 1) || !accessToken || !refreshToken || !accountId || !protectedUserKey
        || !userKeyId)
        throw ZkFailure {AuthErrorType::server, QStringLiteral("invalid_session_response")};

    SecretBytes userKey;
    try {
        // The returned envelope must open under the KEK derived from the typed password. If it
        // does not, the sign-in ends here with nothing written.
        userKey = unwrapUserKey(creds.kek, *protectedUserKey);
    } catch (const ZkKdfException&) {
        throw ZkFailure {AuthErrorType::keyUnavailable, QStringLiteral("user_key_unwrap_failed")};
    }

    const std::optional<ZkAccountRecord> stored = co_await store_.readRecord();
    // This comparison only warns: the record is replaced either way. A different account id is an
    // ordinary account switch and is not logged.
    if (stored && stored->keys.context().accountId == *accountId && stored->keys.context().userKeyId != *userKeyId)
        logger_.warning(QStringLiteral("user_key_id changed for current account; old clipboard keys are void"));

    ClipboardAccountContext context {*accountId, AccountServiceConfig::kAppId, issuer_, webOrigin_, *userKeyId};
    ClipboardAccountKeys keys = ClipboardAccountKeys::derive(userKey, std::move(context));
    ZkAccountRecord record {email.trimmed(), std::move(keys), *protectedUserKey, salt, params,
                            json::boolField(answer, "recovery_enabled") == true};
    // The mark is written before the record, so if the second write does not complete, loginWith
    // can still refuse a later request for the password.
    co_await store_.markV1(email);
    co_await store_.writeRecord(record);

    Accepted accepted {ZkOutcome {}, std::move(userKey), creds.authHashB64()};
    // The answer is moved only now because the record above still reads "recovery_enabled" from
    // it.
    accepted.outcome.session = std::move(answer);
    accepted.outcome.record = std::move(record);
    co_return accepted;
}

std::shared_ptr<PendingKdfUpgrade> OrvantaZkAuth::maybeUpgradeKdf(const QString& password,
                                                                  const Accepted& accepted) const
{
    const ZkOutcome& outcome = accepted.outcome;
    if (!outcome.session || !outcome.record)
        return nullptr;
    const auto proposal = outcome.session->find("kdf_upgrade");
    if (proposal == outcome.session->end() || !proposal->is_object())
        return nullptr;
    KdfParams target;
    try {
        // Taking the maximum with the current cost keeps a proposal from lowering anything:
        // {65536, 3, 4} and a proposed {131072, 2, 4} give {131072, 3, 4}.
        target = KdfParams::strongest({outcome.record->kdf, KdfParams::fromJson(proposal->value("kdf", Json()))});
        target.validate();
    } catch (const ZkKdfException&) {
        // An unreadable or out-of-bounds proposal, such as t = 20, drops the upgrade and leaves
        // the sign-in itself successful.
        return nullptr;
    }
    const KdfParams& current = outcome.record->kdf;
    // The target is at least the current cost in each component, so this holds exactly when the
    // two are equal and nothing would be gained.
    if (current.m >= target.m && current.t >= target.t && current.p >= target.p)
        return nullptr;
    // The job can outlive the sign-in frame, so it takes its own clone of the user key; the
    // accepted one is wiped with that frame.
    return std::make_shared<PendingKdfUpgrade>(password, accepted.userKey.clone(), target,
                                               json::stringField(*outcome.session, "access_token").value_or(QString()),
                                               accepted.authHashB64, outcome.record->keys.context().accountId);
}

void OrvantaZkAuth::startKdfUpgrade(std::shared_ptr<PendingKdfUpgrade> upgrade, SessionCheck stillCurrent)
{
    // Null means that maybeUpgradeKdf found nothing to do.
    if (upgrade)
        startDetached(runKdfUpgrade(std::move(upgrade), std::move(stillCurrent)), logger_,
                      QStringLiteral("kdf_upgrade skipped: "));
}

QCoro::Task<> OrvantaZkAuth::runKdfUpgrade(std::shared_ptr<PendingKdfUpgrade> upgrade, SessionCheck stillCurrent)
{
    try {
        // The same user key is wrapped again under a new salt and cost. Clipboard keys derive from
        // the user key and not from the password, so they stay valid.
        const NewCreds fresh = co_await newCreds(upgrade->password(), upgrade->userKey(), upgrade->target());
        const ApiResult result = co_await api_.kdfUpgrade(upgrade->accessToken(), upgrade->authHashB64(), fresh.body());
        if (!result.ok) {
            logger_.info(QStringLiteral("kdf_upgrade failed code=") + result.errorCode.value_or(QStringLiteral("null")));
            co_return;
        }
        // The session may have signed out or moved to another account meanwhile; the record
        // must then stay as that session left it.
        if (!stillCurrent())
            co_return;
        std::optional<ZkAccountRecord> stored = co_await store_.readRecord();
        // The session is checked a second time because it may have changed while readRecord was
        // suspended. The account id guards against a record that now belongs to another account.
        if (!stored || stored->keys.context().accountId != upgrade->accountId() || !stillCurrent())
            co_return;
        // Only the three values tied to the new derivation change; the clipboard keys and the
        // other fields keep what was read from the store.
        stored->protectedUserKey = fresh.protectedUserKey;
        stored->salt = fresh.salt;
        stored->kdf = fresh.kdf;
        co_await store_.writeRecord(*stored);
    } catch (...) {
        // The job runs detached from a sign-in that has already succeeded, so an error is logged
        // by type and goes no further.
        logger_.info(QStringLiteral("kdf_upgrade skipped: ") + errorTypeName(std::current_exception()));
    }
    // `upgrade` holds the last copies of the password and the user key; they go with it here.
}

void OrvantaZkAuth::keepPendingMfa(const QString& token, Creds creds, std::chrono::seconds lifetime)
{
    if (lifetime.count() <= 0)
        return; // already over: the credentials are wiped as they go out of scope
    auto entry = std::make_unique<PendingMfa>();
    entry->creds = std::move(creds);
    // An entry ends when it expires, not only at the next sweep: its credentials go then.
    entry->expiry = clock_.schedule(lifetime, [this, token] { pendingMfa_.erase(token); });
    // An earlier entry under the same token is replaced along with its timer.
    pendingMfa_.insert_or_assign(token, std::move(entry));
}

// accept calls this before it keeps a new entry, so expired credentials do not pile up across
// repeated sign-ins.
void OrvantaZkAuth::sweepPendingMfa()
{
    // Expiry timers remove entries as they end; what the clock has already passed goes too.
    std::erase_if(pendingMfa_, [](const auto& entry) { return !entry.second->expiry->isActive(); });
}

QCoro::Task<> OrvantaZkAuth::forget()
{
    // Memory is cleared before the first suspension, so the pending credentials are gone even if
    // deleting the record is slow or fails.
    pendingMfa_.clear();
    co_await store_.deleteRecord();
}

} // namespace tavlimo
