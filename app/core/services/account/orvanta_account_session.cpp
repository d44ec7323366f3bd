/*
 * Keeps one account session: it restores it from storage, signs in, refreshes the access token,
 * hands out clipboard tokens and signing keys, and signs out. Sign-in and registration get their
 * answer from the ZK layer and pass it to adoptSession, which installs the tokens and announces
 * the state. Adopting and ending a session both raise generation_; coroutines note its value
 * before they wait and drop their result if it has changed since. Sign-out runs the caller's
 * cleanup first, while the tokens still work, and then clears memory, storage and keys before it
 * reports the signed-out state.
 */
#include "app/core/services/account/orvanta_account_session.h"

#include "app/core/services/account/clipboard_token_transient_exception.h"
#include "app/core/services/account/dedicated_clipboard_token_cache.h"
#include "app/core/services/account/zk/orvanta_zk_auth.h"
#include "app/core/services/account/zk/zk_key_store.h"
#include "app/core/utils/async.h"
#include "app/core/utils/secret_bytes.h"

#include <algorithm>
#include <cmath>

namespace tavlimo {

namespace {

// With the default lifetime of 900 s, a token is renewed by the first request made more than 780 s
// after it arrived.
constexpr qint64 kRefreshMarginMs = 120'000;
constexpr qint64 kClipboardStaleMarginMs = 30'000;
constexpr qint64 kJwksMaxAgeMs = 86'400'000;
constexpr qint64 kDefaultExpiresInSeconds = 900;

// "expires_in" as whole seconds: absent gives the default; a number is truncated (and bounded, so
// that no product overflows); any other type gives null.
std::optional<qint64> expiresInSeconds(const Json& body)
{
    const auto it = body.find("expires_in");
    if (it == body.end() || it->is_null())
        return kDefaultExpiresInSeconds;
    if (!it->is_number())
        return std::nullopt;
    const double seconds = it->get<double>();
    // NaN passes through clamp unchanged and has no integer value to cast to, so it is sorted out
    // first.
    if (std::isnan(seconds))
        return std::nullopt;
    // The bound of 1e12 s becomes 1e15 ms in the callers, which leaves ample room in 64 bits.
    return static_cast<qint64>(std::trunc(std::clamp(seconds, -1e12, 1e12)));
}

// A member that, when present, must be text.
bool textOrAbsent(const Json& body, const char* key)
{
    const auto it = body.find(key);
    return it == body.end() || it->is_null() || it->is_string();
}

// Taking the task by value keeps the request alive in this coroutine's frame and gives
// startDetached a task without a result.
QCoro::Task<> ignoreResult(QCoro::Task<ApiResult> request) { co_await std::move(request); }

// The hook is a by-value copy on purpose: a lambda coroutine reads its captures from the closure
// object, which must outlive every suspension even if the member is replaced meanwhile.
QCoro::Task<> runHook(OrvantaAccountSession::Hook hook) { co_await hook(); }

} // namespace

OrvantaAccountSession::OrvantaAccountSession(AccountServiceConfig config,
                                             OrvantaApiClient::LocaleProvider localeProvider, SecureStore& keychain,
                                             PreferenceStore& preferences, Clock& clock, Environment environment,
                                             Options options, QObject* parent)
    : QObject(parent)
    , clock_(clock)
    , environment_(std::move(environment))
    , options_(options)
    , api_(std::make_unique<OrvantaApiClient>(std::move(config), std::move(localeProvider), clock, options.api))
    , tokens_(keychain, preferences)
    , keychain_(keychain)
    , preferences_(preferences)
{
}

OrvantaAccountSession::~OrvantaAccountSession()
{
    clearTokens();
}

OrvantaZkAuth& OrvantaAccountSession::zk()
{
    if (!zk_)
        zk_ = std::make_unique<OrvantaZkAuth>(*api_, ZkKeyStore(keychain_, preferences_), config().issuer(),
                                              config().webOrigin(), clock_);
    return *zk_;
}

DedicatedClipboardTokenCache& OrvantaAccountSession::clipboardTokens()
{
    // Built on first use. Code that only wants to invalidate tests the pointer instead of calling
    // this, so no cache is created just to be emptied.
    if (!clipboardTokens_)
        clipboardTokens_ = std::make_unique<DedicatedClipboardTokenCache>(
            [this](QString accessToken) { return api_->clipboardToken(std::move(accessToken)); }, clock_);
    return *clipboardTokens_;
}

void OrvantaAccountSession::setState(AccountState state)
{
    // The state is stored before the signal goes out, so a slot that asks the session sees the new
    // value.
    state_ = std::move(state);
    emit stateChanged(state_);
}

// ---- restore, access token, refresh ----

QCoro::Task<> OrvantaAccountSession::restoreSession()
{
    std::optional<AccountProfile> profile = co_await tokens_.readProfile();
    std::optional<QString> refreshToken = co_await tokens_.readRefreshToken();
    // A profile without a refresh token, or the reverse, cannot be resumed, so the remaining half
    // and the stored keys are removed too.
    if (!profile || !refreshToken) {
        co_await tokens_.clearAll();
        co_await zk().forget();
        co_return;
    }
    refreshToken_ = std::move(refreshToken);
    // The user counts as signed in from stored data alone, before any network reply. The access
    // token follows from the background refresh, or from the first getAccessToken call, which
    // joins a refresh already running.
    setState(AccountState::signedIn(std::move(*profile)));
    startDetached(refreshInBackground(), logger_, QString());
    startDetached(loadJwksInBackground(false), logger_, QString());
}

QCoro::Task<> OrvantaAccountSession::refreshInBackground()
{
    co_await refresh();
}

QCoro::Task<> OrvantaAccountSession::loadJwksInBackground(bool fetch)
{
    if (fetch)
        co_await ensureJwks();
    else
        co_await loadJwksFromCache();
}

QCoro::Task<std::optional<QString>> OrvantaAccountSession::getAccessToken()
{
    if (!isSignedIn())
        co_return std::nullopt;
    // The refresh result is not looked at. After a temporary failure the token still held is
    // returned; after a rejected refresh the sign-out has cleared it and the answer is null.
    if (!accessToken_ || clock_.nowMs() > accessExpiresAtMs_ - kRefreshMarginMs)
        co_await refresh();
    co_return std::optional<QString>(accessToken_);
}

QCoro::Task<bool> OrvantaAccountSession::refresh()
{
    // Simultaneous callers share one run, so the same refresh token is not sent twice in parallel.
    // A finished run is replaced by a new one.
    if (!refreshing_ || refreshing_->isDone())
        refreshing_.emplace(doRefresh());
    // A copy is awaited because another caller may put a new task into refreshing_ while this one
    // is suspended.
    const SharedTask<bool> running = *refreshing_;
    auto awaited = co_await running;
    co_return awaited;
}

QCoro::Task<bool> OrvantaAccountSession::doRefresh()
{
    // Taken together with the refresh token before the request. If a sign-out or a new sign-in
    // raises generation_ meanwhile, the reply belongs to the earlier session and must not touch
    // the current tokens.
    const quint64 generation = generation_;
    const std::optional<QString> sent = refreshToken_;
    if (!sent)
        co_return false;
    const ApiResult reply = co_await api_->refresh(*sent);
    if (generation_ != generation) {
        logger_.info(QStringLiteral("刷新返回时会话已变（登出/换号），丢弃结果"));
        co_return false;
    }
    if (reply.ok) {
        // Members of the wrong JSON type count as a missing access token: nothing changes.
        const auto accessToken = json::stringField(reply.body, "access_token");
        const auto expiresIn = expiresInSeconds(reply.body);
        if (!accessToken || !textOrAbsent(reply.body, "refresh_token") || !expiresIn)
            co_return false;
        // The cached clipboard token belongs to the access token about to be replaced, so it is
        // dropped first.
        if (clipboardTokens_)
            clipboardTokens_->invalidate();
        accessToken_ = accessToken;
        // Lifetime counts from the arrival of the reply: 900 s gives now + 900,000 ms.
        accessExpiresAtMs_ = clock_.nowMs() + *expiresIn * 1000;
        const auto rotated = json::stringField(reply.body, "refresh_token");
        if (rotated && rotated != sent) {
            // A token the keychain did not take is not taken into memory either: the old one
            // stays usable in both places.
            const bool stored = co_await tokens_.writeRefreshToken(*rotated);
            // The generation is compared again because the session may have ended during the
            // keychain write; without this the old session's token would return to memory after
            // being cleared.
            if (stored && generation_ == generation)
                refreshToken_ = rotated;
        }
        // A rotated refresh token that could not be stored does not make this a failure, since the
        // new access token is already in place.
        co_return true;
    }
    // Statuses up to 499 count as a final refusal, except 429: a 401 signs out locally, while 429,
    // 503 and network errors keep the session for a later attempt.
    if (reply.errorType != AuthErrorType::network && reply.status >= 1 && reply.status <= 499 && reply.status != 429) {
        logger_.warning(QStringLiteral("refresh 被拒（HTTP ") + QString::number(reply.status) + QLatin1Char(' ')
                        + reply.errorCode.value_or(QStringLiteral("null")) + QStringLiteral("），触发本地登出"));
        // Awaited, so callers that share this refresh resume only when the local sign-out is
        // complete.
        co_await forceSignOutInvalid();
        co_return false;
    }
    if (reply.errorType != AuthErrorType::network && reply.status != 0) {
        logger_.warning(QStringLiteral("刷新遇服务端暂时不可用（HTTP ") + QString::number(reply.status)
                        + QStringLiteral("），保持登录态"));
        co_return false;
    }
    logger_.info(QStringLiteral("刷新遇网络错误，保持登录态"));
    co_return false;
}

// ---- sign-out ----

QCoro::Task<> OrvantaAccountSession::signOut()
{
    co_await runPreSignOutCleanup();
    co_await endSession(true);
}

QCoro::Task<> OrvantaAccountSession::forceSignOutInvalid()
{
    co_await endSession(false);
}

QCoro::Task<> OrvantaAccountSession::runPreSignOutCleanup()
{
    if (!preSignOutCleanup_)
        co_return;
    // The session is still fully signed in here: the hook may use both tokens. A cleanup that
    // outlives the limit keeps running; the sign-out just stops waiting for it.
    const SharedTask<void> cleanup(runHook(preSignOutCleanup_));
    const bool finished = co_await cleanup.finishesWithin(clock_, options_.preSignOutCleanupLimit);
    if (!finished) {
        logger_.warning(QStringLiteral("登出前服务端清理失败（忽略）: ") + QStringLiteral("TimeoutException after ")
                        + QString::number(
                            std::chrono::duration_cast<std::chrono::milliseconds>(options_.preSignOutCleanupLimit).count())
                        + QStringLiteral(" ms"));
        co_return;
    }
    try {
        // The task is already finished here; awaiting it only brings out an exception it may have
        // ended with, which is logged and does not stop the sign-out.
        co_await cleanup;
    } catch (...) {
        logger_.warning(QStringLiteral("登出前服务端清理失败（忽略）: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> OrvantaAccountSession::endSession(bool userSignOut)
{
    // Invalidation and the new generation come before the first wait, so requests still under way
    // find themselves outdated however long the hooks below take.
    if (clipboardTokens_)
        clipboardTokens_->invalidate();
    ++generation_;
    // The published state stays signed in until the very end of this method; this flag makes
    // getClipboardToken answer null in the meantime.
    ended_ = true;
    membership_.reset();
    const std::optional<QString> accountId =
        state_.profile() ? std::optional<QString>(state_.profile()->accountId()) : std::nullopt;

    if (onSignOut_) {
        // A failing hook must not prevent the clearing below, so its exception is swallowed, and
        // logged only when the user asked for the sign-out.
        try {
            co_await runHook(onSignOut_);
        } catch (...) {
            if (userSignOut)
                logger_.warning(QStringLiteral("signOut 钩子异常（忽略）: ") + describeException(std::current_exception()));
        }
    }
    if (environment_.accountTrustRemover) {
        try {
            co_await environment_.accountTrustRemover(accountId);
        } catch (...) {
            if (userSignOut)
                logger_.warning(QStringLiteral("回收 account 信任失败（忽略）: ")
                                + describeException(std::current_exception()));
        }
    }
    // This has to precede clearTokens, which wipes the token the logout request needs. A forced
    // sign-out sends no logout.
    if (userSignOut && accessToken_)
        startLogout(*accessToken_);
    clearTokens();
    co_await tokens_.clearAll();
    co_await zk().forget();
    // Announced last, so listeners find tokens, stored data and keys already cleared.
    setState(AccountState::signedOut());
}

void OrvantaAccountSession::startLogout(const QString& accessToken)
{
    // Detached with its reply ignored: the local sign-out neither waits for the server nor depends
    // on its answer.
    startDetached(ignoreResult(api_->logout(accessToken)), logger_, QString());
}

void OrvantaAccountSession::clearTokens()
{
    // The characters are wiped before the reset, because releasing a string does not erase its
    // memory.
    if (accessToken_)
        wipeText(*accessToken_);
    if (refreshToken_)
        wipeText(*refreshToken_);
    accessToken_.reset();
    accessExpiresAtMs_ = 0;
    refreshToken_.reset();
}

// ---- account operations ----

QCoro::Task<std::optional<QString>> OrvantaAccountSession::safeDisplayName()
{
    // The device name is optional: without a provider, or when it throws, sign-in and registration
    // go on with no name.
    if (!environment_.deviceNameProvider)
        co_return std::nullopt;
    try {
        auto awaited = co_await environment_.deviceNameProvider();
        co_return awaited;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<AuthResult> OrvantaAccountSession::signIn(QString email, QString password)
{
    const QString deviceId = environment_.deviceIdProvider ? environment_.deviceIdProvider()
                                                           : QStringLiteral("unknown_server_device");
    const std::optional<QString> displayName = co_await safeDisplayName();
    ZkOutcome outcome = co_await zk().login(email, password, deviceId, displayName);
    // Taken out before outcome is moved into adoptZk, since it is needed again after the adoption.
    std::shared_ptr<PendingKdfUpgrade> upgrade = std::move(outcome.kdfUpgrade);
    const AuthResult result = co_await adoptZk(std::move(outcome), email);
    if (result.ok() && upgrade && isSignedIn()) {
        // Read after the adoption, which raises the number itself. The callback below compares it,
        // so it answers false once this session has ended or another account has signed in.
        const quint64 generation = generation_;
        const QString accountId = state_.profile()->accountId();
        zk().startKdfUpgrade(std::move(upgrade), [this, generation, accountId] {
            return generation_ == generation && isSignedIn() && state_.profile()->accountId() == accountId;
        });
    }
    co_return result;
}

QCoro::Task<AuthResult> OrvantaAccountSession::registerAccount(QString code, QString email, QString password)
{
    const QString deviceId = environment_.deviceIdProvider ? environment_.deviceIdProvider()
                                                           : QStringLiteral("unknown_server_device");
    const std::optional<QString> displayName = co_await safeDisplayName();
    // The email goes before the code here, the reverse of this method's own parameters. Both are
    // QString, so the compiler would not notice a swap.
    ZkOutcome outcome = co_await zk().registerAccount(email, code, password, deviceId, displayName);
    auto awaited = co_await adoptZk(std::move(outcome), email);
    co_return awaited;
}

QCoro::Task<AuthResult> OrvantaAccountSession::resetPassword(QString code, QString email, QString password)
{
    ZkOutcome outcome = co_await zk().resetPasswordNewKey(email, code, password);
    if (outcome.error != AuthErrorType::none)
        co_return AuthResult::fail(outcome.error);
    // A reset does not sign the user in: the session the server may have returned is logged out
    // again instead of being adopted.
    co_await discardUnadopted(std::move(outcome));
    co_return AuthResult::success();
}

QCoro::Task<AuthResult> OrvantaAccountSession::sendCode(QString email, QString purpose)
{
    const ApiResult reply = co_await api_->sendCode(email, purpose);
    co_return reply.ok ? AuthResult::success() : AuthResult::fail(reply.errorType);
}

QCoro::Task<AuthResult> OrvantaAccountSession::forgotPassword(QString email)
{
    auto awaited = co_await sendCode(email, QStringLiteral("reset_password"));
    co_return awaited;
}

QCoro::Task<AuthResult> OrvantaAccountSession::deleteAccount(QString code)
{
    const std::optional<QString> token = co_await getAccessToken();
    if (!token)
        co_return AuthResult::fail(AuthErrorType::invalidCredentials);
    const ApiResult reply = co_await api_->deleteMe(*token, code);
    if (!reply.ok)
        co_return AuthResult::fail(reply.errorType);
    // Reached only after the server confirmed the deletion; on an error the local session stays as
    // it was.
    co_await signOut();
    co_return AuthResult::success();
}

QCoro::Task<std::optional<ZkAccountRecord>> OrvantaAccountSession::clipboardAccountRecord()
{
    std::optional<ZkAccountRecord> record = co_await zk().store().readRecord();
    // The stored record is handed out only if it belongs to the signed-in account; without a
    // profile there is nothing to match and the answer is null.
    if (!record || !state_.profile() || record->keys.context().accountId != state_.profile()->accountId())
        co_return std::nullopt;
    co_return record;
}

QCoro::Task<AuthResult> OrvantaAccountSession::adoptZk(ZkOutcome outcome, QString email)
{
    if (outcome.error != AuthErrorType::none)
        co_return AuthResult::fail(outcome.error);
    // No error and no session is still a success, but the sign-in state stays unchanged.
    if (!outcome.session)
        co_return AuthResult::success();
    auto awaited = co_await adoptSession(std::move(*outcome.session), email);
    co_return awaited;
}

QCoro::Task<AuthResult> OrvantaAccountSession::adoptSession(Json answer, QString email)
{
    const auto accountId = json::stringField(answer, "account_id");
    const auto accessToken = json::stringField(answer, "access_token");
    const auto refreshToken = json::stringField(answer, "refresh_token");
    // An unreadable lifetime falls back to 900 s here, whereas doRefresh discards the whole reply.
    const qint64 expiresIn = expiresInSeconds(answer).value_or(kDefaultExpiresInSeconds);
    // Checked before anything is changed, so an incomplete answer leaves the current session
    // intact.
    if (!accountId || !accessToken || !refreshToken)
        co_return AuthResult::fail(AuthErrorType::server);

    // A new epoch before the new tokens, so that work of the previous one is dropped.
    if (clipboardTokens_)
        clipboardTokens_->invalidate();
    ++generation_;
    ended_ = false;
    membership_.reset();
    const quint64 generation = generation_;
    clearTokens();
    accessToken_ = accessToken;
    accessExpiresAtMs_ = clock_.nowMs() + expiresIn * 1000;
    refreshToken_ = refreshToken;

    // Unlike a rotated token in doRefresh, this one is in memory before it is stored: the previous
    // token has been cleared, so there is none to fall back on.
    const bool stored = co_await tokens_.writeRefreshToken(*refreshToken);
    if (!stored)
        logger_.warning(QStringLiteral("refresh token 未能持久化，仅内存持有"));
    AccountProfile profile(*accountId, email);
    co_await tokens_.writeProfile(profile);
    setState(AccountState::signedIn(profile));

    // Both jobs are detached so that sign-in completes without waiting for the profile or the
    // signing keys; the generation lets the first one notice that its session is gone.
    startDetached(enrichProfile(profile, generation), logger_, QString());
    startDetached(loadJwksInBackground(true), logger_, QString());
    co_return AuthResult::success();
}

QCoro::Task<> OrvantaAccountSession::enrichProfile(AccountProfile profile, quint64 generation)
{
    const std::optional<QString> token = co_await getAccessToken();
    if (!token || generation_ != generation)
        co_return;
    const ApiResult reply = co_await api_->getMe(*token);
    // A reply that comes back after a sign-out or another adoption belongs to a session that
    // is gone: it must not overwrite the newer account's profile.
    if (!reply.ok || generation_ != generation)
        co_return;
    const std::optional<QString> nickname = json::stringField(reply.body, "nickname");
    const QString email = json::stringField(reply.body, "email").value_or(profile.email());
    if (!nickname && email == profile.email())
        co_return;
    AccountProfile enriched(profile.accountId(), email, nickname);
    co_await tokens_.writeProfile(enriched);
    // Checked once more because the profile write above is another wait during which the session
    // can end.
    if (isSignedIn() && generation_ == generation)
        setState(AccountState::signedIn(std::move(enriched)));
}

QCoro::Task<> OrvantaAccountSession::discardUnadopted(ZkOutcome outcome)
{
    // The unused session is closed on the server, since this object keeps no token with which to
    // do it later.
    if (outcome.session)
        if (const auto accessToken = json::stringField(*outcome.session, "access_token"))
            startLogout(*accessToken);
    const std::optional<QString> signedInAccount =
        state_.profile() ? std::optional<QString>(state_.profile()->accountId()) : std::nullopt;
    const std::optional<QString> recordAccount =
        outcome.record ? std::optional<QString>(outcome.record->keys.context().accountId) : std::nullopt;
    // Keys stay only if they belong to the signed-in account. Signed in as A, a reset for A keeps
    // them, while a reset for B, or one made when signed out, forgets them.
    if (!signedInAccount || !recordAccount || *signedInAccount != *recordAccount)
        co_await zk().forget();
}

// ---- clipboard token ----

bool OrvantaAccountSession::movedOn(quint64 generation, const QString& accessToken) const
{
    // The token is compared as well because a refresh replaces it without raising generation_, and
    // a clipboard token belongs to exactly one access token.
    return generation_ != generation || ended_ || !isSignedIn() || accessToken_ != accessToken;
}

QCoro::Task<std::optional<QString>> OrvantaAccountSession::getClipboardToken()
{
    if (ended_)
        co_return std::nullopt;
    const quint64 generation = generation_;
    const std::optional<QString> accessToken = co_await getAccessToken();
    if (!accessToken || movedOn(generation, *accessToken))
        co_return std::nullopt;
    std::optional<QString> token;
    try {
        // accessExpiresAtMs_ is read right after the movedOn check, with no wait between, so it is
        // the expiry of this very token.
        token = co_await clipboardTokens().get(*accessToken, accessExpiresAtMs_);
    } catch (const ClipboardTokenTransientException&) {
        // A temporary error of a session that has since changed is of no use to the caller and
        // becomes null; otherwise it is passed on, so that null keeps meaning no access.
        if (movedOn(generation, *accessToken))
            co_return std::nullopt;
        throw;
    }
    if (movedOn(generation, *accessToken))
        co_return std::nullopt;
    // In the last 30 s of the access token the cache gives out nothing, so null proves no lack of
    // access there. If the token expires at 900,000 ms, null at 870,000 or later becomes a
    // temporary error, while at 869,999 it is returned as it is.
    if (!token && clock_.nowMs() >= accessExpiresAtMs_ - kClipboardStaleMarginMs)
        throw ClipboardTokenTransientException(QStringLiteral("account_token_stale"));
    co_return token;
}

// ---- signing keys ----

QCoro::Task<std::optional<JwksVerifier>> OrvantaAccountSession::ensureJwks(bool forceRefresh)
{
    // Taken before the request, so the age of the keys includes the time the download took.
    const qint64 now = clock_.nowMs();
    // Keys held for less than a day are reused without a request. An empty set counts as having
    // none, so the next call fetches again.
    if (!forceRefresh && jwks_ && !jwks_->isEmpty() && now - jwksFetchedAtMs_ < kJwksMaxAgeMs)
        co_return std::optional<JwksVerifier>(jwks_);
    const ApiResult reply = co_await api_->fetchJwks();
    if (reply.ok) {
        const auto keys = reply.body.find("keys");
        if (keys != reply.body.end() && keys->is_array()) {
            jwks_ = JwksVerifier::fromJwksJson(reply.body);
            jwksFetchedAtMs_ = now;
            co_await tokens_.writeJwks(reply.body, now);
            co_return std::optional<JwksVerifier>(jwks_);
        }
    }
    // If the download fails, keys already held are used whatever their age, and the stored copy
    // comes after them. Null is left only when neither gives any.
    if (jwks_ && !jwks_->isEmpty())
        co_return std::optional<JwksVerifier>(jwks_);
    auto awaited = co_await loadJwksFromCache();
    co_return awaited;
}

QCoro::Task<std::optional<JwksVerifier>> OrvantaAccountSession::loadJwksFromCache()
{
    if (const auto cached = co_await tokens_.readJwks()) {
        JwksVerifier verifier = JwksVerifier::fromJwksJson(cached->document);
        if (!verifier.isEmpty()) {
            jwks_ = std::move(verifier);
            // The original fetch time is kept, not the load time, so ensureJwks still sees stored
            // keys older than a day as due for a new download.
            jwksFetchedAtMs_ = cached->fetchedAtMs;
        }
    }
    co_return std::optional<JwksVerifier>(jwks_);
}

} // namespace tavlimo
