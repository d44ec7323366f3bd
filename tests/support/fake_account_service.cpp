/*
 * An account server held in memory, answering over HTTP with signed tokens. Each request is
 * matched to a route by method and path; a scripted reply for that route wins, otherwise the
 * route's handler works on the stored accounts. Sign-in, registration and password reset end in
 * the same session reply, which issues a refresh token and an access token, and the handlers that
 * need a signed-in user look the access token up again. One serial number feeds the ids and
 * tokens, so they stay distinct within an instance, and times come from one replaceable clock
 * function.
 */
#include "tests/support/fake_account_service.h"

#include "app/core/services/account/token_store.h"
#include "app/core/services/account/zk/orvanta_kdf.h"
#include "app/core/services/account/zk/zk_key_store.h"

#include <QCoroTask>

#include <QDateTime>

namespace tavlimo::test {

namespace {

// An absent field reads as an empty string, so the handlers compare values without a separate
// check for presence.
QString text(const Json& body, const char* key) { return json::stringField(body, key).value_or(QString()); }

// Accounts are stored and looked up under this form, so " Ann " and "ann" are the same account.
QString key(const QString& email) { return email.trimmed().toLower(); }

// A default-constructed Json would be written as null; callers of these routes get {} instead.
Json emptyObject() { return Json::object(); }

} // namespace

FakeAccountService::FakeAccountService()
    : nowSeconds([] { return QDateTime::currentSecsSinceEpoch(); })
    , http_([this](const HttpRequest& request) { return handle(request); })
{
}

AccountServiceConfig FakeAccountService::config(const QString& webOrigin) const
{
    return AccountServiceConfig(origin(), webOrigin);
}

// Creates an account of version 0, which still has its plain password and no auth hash; the first
// login with that password moves it to version 1. An account already stored under the same email
// is replaced.
FakeAccountService::Account& FakeAccountService::addLegacyAccount(const QString& email, const QString& password,
                                                                  const QString& salt)
{
    Account account;
    account.accountId = QStringLiteral("acc_%1").arg(++serial_);
    account.email = email.trimmed();
    account.authVersion = 0;
    account.password = password;
    account.salt = salt;
    account.kdf = Json {{"alg", "argon2id"}, {"m", 65536}, {"t", 3}, {"p", 4}};
    return accounts_[key(email)] = account;
}

// Null when there is no such account. The pointer leads to the stored account, so the handlers
// change it in place.
FakeAccountService::Account* FakeAccountService::account(const QString& email)
{
    const auto it = accounts_.find(key(email));
    return it == accounts_.end() ? nullptr : &it->second;
}

// Gives the state after an earlier sign-in without any request: a refresh token the refresh route
// accepts, and the id of its account. A missing account is created with a password that no test
// needs to know.
std::pair<QString, QString> FakeAccountService::storedSignIn(const QString& email)
{
    Account* existing = account(email);
    const QString accountId = existing ? existing->accountId : addLegacyAccount(email, QStringLiteral("unused")).accountId;
    const QString refreshToken = QStringLiteral("rt_%1").arg(++serial_);
    refreshTokens_[refreshToken] = accountId;
    return {accountId, refreshToken};
}

ZkAccountRecord FakeAccountService::storedKeyRecord(const QString& email, const QString& webOrigin)
{
    if (!account(email))
        addLegacyAccount(email, QStringLiteral("unused"));
    Account& found = *account(email);
    // Made once and kept with the account, so a second record for the same email carries the same
    // user key. The key id below is kept in the same way.
    if (found.deviceUserKey.isEmpty())
        found.deviceUserKey = zkRandomBytes(kZkKeyLength).view().toByteArray();
    if (found.userKeyId.isEmpty())
        found.userKeyId = QStringLiteral("uk_%1").arg(++serial_);
    const SecretBytes userKey = SecretBytes::copyOf(found.deviceUserKey);
    // The clipboard keys are derived from the user key and this context, so the web origin must be
    // the one the code under test is configured with.
    const ClipboardAccountContext context{found.accountId, AccountServiceConfig::kAppId, config(webOrigin).issuer(),
                                          webOrigin, found.userKeyId};
    // This wrapping key is random and dropped on return, so the wrapped user key in the record
    // can't be opened later; what a test can use are the derived clipboard keys.
    const SecretBytes kek = zkRandomBytes(kZkKeyLength);
    return ZkAccountRecord{found.email, ClipboardAccountKeys::derive(userKey, context), wrapUserKey(kek, userKey),
                           zkRandomBytes(16).view().toByteArray(), KdfParams::forNewCredentials(), false};
}

// Fills a device's stores as if it had signed in before: profile, refresh token and key record.
// Each write is waited for, so all have finished on return. The sign-in comes first because it
// creates the account whose id the profile and the key record share.
void FakeAccountService::leaveStoredSignIn(const QString& email, SecureStore& keychain, PreferenceStore& preferences)
{
    const auto [accountId, refreshToken] = storedSignIn(email);
    TokenStore tokens(keychain, preferences);
    ZkKeyStore keys(keychain, preferences);
    QCoro::waitFor(tokens.writeProfile(AccountProfile(accountId, email)));
    QCoro::waitFor(tokens.writeRefreshToken(refreshToken));
    QCoro::waitFor(keys.writeRecord(storedKeyRecord(email)));
}

std::vector<QString> FakeAccountService::emails() const
{
    std::vector<QString> all;
    // The email stored in the account is returned, trimmed but with its own capitals, and not the
    // lower-case key of the map.
    for (const auto& [email, account] : accounts_)
        all.push_back(account.email);
    return all;
}

// Signs a token for any account id, without checking that the account exists. A negative lifetime
// gives one that has already expired.
QString FakeAccountService::mintAccessToken(const QString& accountId, int lifetimeSeconds)
{
    const qint64 now = nowSeconds();
    Json header {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", json::toStd(kKid)}};
    // The serial number in jti keeps two tokens apart even when they are minted for one account
    // within the same second.
    Json payload {{"sub", json::toStd(accountId)}, {"aud", Json::array({"tavlimo"})}, {"iss", json::toStd(origin())},
                  {"iat", now}, {"exp", now + lifetimeSeconds}, {"jti", std::to_string(++serial_)}};
    const QString token = signer().compactJwt(header, payload);
    // The account and the expiry are kept beside the token, so bearerAccount looks it up and
    // needn't decode or verify it.
    accessTokens_[token] = {accountId, now + lifetimeSeconds};
    return token;
}

Json FakeAccountService::jwksDocument() const
{
    // Same signer and key id as in mintAccessToken, so a client can find the key for a token by
    // the kid in its header.
    return Json {{"keys", Json::array({signer().jwk(kKid)})}};
}

// The next `times` requests to the route get this reply, then the real handler answers again. A
// script already set for the route is replaced.
void FakeAccountService::failNext(Route route, HttpReply reply, int times)
{
    scripted_[route] = Scripted {std::move(reply), times};
}

// -1 is never counted down, because handle only counts numbers above zero. The reply stays until
// clearFailures or another script for the route.
void FakeAccountService::failAlways(Route route, HttpReply reply) { scripted_[route] = Scripted {std::move(reply), -1}; }

void FakeAccountService::clearFailures() { scripted_.clear(); }

int FakeAccountService::requestCount(Route route) const { return static_cast<int>(requestsTo(route).size()); }

// The route is worked out again from each recorded request, so matching depends on method and path
// and not on how the request was answered.
std::vector<HttpRequest> FakeAccountService::requestsTo(Route route) const
{
    std::vector<HttpRequest> matching;
    for (const HttpRequest& request : http_.requests())
        if (routeOf(request) == route)
            matching.push_back(request);
    return matching;
}

std::optional<HttpRequest> FakeAccountService::lastRequest(Route route) const
{
    const auto all = requestsTo(route);
    if (all.empty())
        return std::nullopt;
    return all.back();
}

QStringList FakeAccountService::liveRefreshTokens() const
{
    QStringList tokens;
    for (const auto& [token, accountId] : refreshTokens_)
        tokens.append(token);
    return tokens;
}

// Paths must match exactly. A known path with another method, such as GET on the login path, has
// no route and ends as 404.
std::optional<FakeAccountService::Route> FakeAccountService::routeOf(const HttpRequest& request)
{
    static const std::pair<const char*, Route> kPosts[] = {
        {"/v1/auth/prelogin", Route::prelogin},       {"/v1/auth/login", Route::login},
        {"/v1/auth/register", Route::registerAccount}, {"/v1/auth/reset_password", Route::resetPassword},
        {"/v1/auth/kdf_upgrade", Route::kdfUpgrade},   {"/v1/auth/send_code", Route::sendCode},
        {"/v1/auth/refresh", Route::refresh},          {"/v1/auth/logout", Route::logout},
        {"/v1/auth/clipboard-token", Route::clipboardToken},
    };
    if (request.method == "POST")
        for (const auto& [path, route] : kPosts)
            if (request.path == QLatin1String(path))
                return route;
    // Here the method picks the route: GET reads the account, DELETE removes it, and others have
    // none.
    if (request.path == QLatin1String("/v1/me"))
        return request.method == "GET" ? std::optional(Route::getMe)
             : request.method == "DELETE" ? std::optional(Route::deleteMe)
                                          : std::nullopt;
    if (request.method == "GET" && request.path == QLatin1String("/.well-known/jwks.json"))
        return Route::jwks;
    return std::nullopt;
}

HttpReply FakeAccountService::handle(const HttpRequest& request)
{
    const auto which = routeOf(request);
    if (!which)
        return HttpReply::error(404, QStringLiteral("not_found"));
    // Looked at before the handler, so a scripted reply leaves accounts and tokens unchanged: a
    // scripted failure of refresh doesn't use up the refresh token.
    if (auto scripted = scripted_.find(*which); scripted != scripted_.end()) {
        // Copied first, because erasing the entry below destroys the original.
        HttpReply reply = scripted->second.reply;
        // With two left, the first request makes it one and the second makes it zero, which
        // removes the script; the third reaches the handler.
        if (scripted->second.remaining > 0 && --scripted->second.remaining == 0)
            scripted_.erase(scripted);
        return reply;
    }
    return route(*which, request);
}

HttpReply FakeAccountService::route(Route which, const HttpRequest& request)
{
    const Json body = request.json();
    switch (which) {
    case Route::prelogin: return prelogin(body);
    case Route::login: return login(body);
    case Route::registerAccount: return registerAccount(body);
    case Route::resetPassword: return resetPassword(body);
    case Route::kdfUpgrade: return kdfUpgrade(request);
    case Route::sendCode: return sendCode(body);
    case Route::refresh: return refresh(body);
    case Route::logout: return logout(request);
    case Route::getMe: return getMe(request);
    case Route::deleteMe: return deleteMe(request);
    case Route::clipboardToken: return clipboardToken(request);
    case Route::jwks: return HttpReply::json(200, jwksDocument());
    }
    return HttpReply::error(500, QStringLiteral("internal"));
}

// What a client needs before it can log in: the salt and KDF settings for its auth hash, and the
// version, which tells whether the account still expects its password.
HttpReply FakeAccountService::prelogin(const Json& body)
{
    Account* found = account(text(body, "email"));
    if (!found)
        return HttpReply::error(404, QStringLiteral("account_not_found"));
    return HttpReply::json(200, Json {{"auth_version", found->authVersion}, {"kdf_version", 1}, {"kdf", found->kdf},
                                      {"salt", json::toStd(found->salt)}});
}

HttpReply FakeAccountService::login(const Json& body)
{
    Account* found = account(text(body, "email"));
    if (!found)
        return HttpReply::error(404, QStringLiteral("account_not_found"));
    // A login that carries a password is the upgrade of a version 0 account. One without is the
    // ordinary login by auth hash.
    if (body.contains("password")) {
        if (found->authVersion != 0)
            return HttpReply::error(409, QStringLiteral("already_upgraded"));
        if (text(body, "password") != found->password)
            return HttpReply::error(401, QStringLiteral("invalid_credentials"));
        // The upgrade happens within the login: the password is dropped, the hash and wrapped key
        // from the body take its place, and the session follows in the same reply. Salt and KDF
        // settings stay as prelogin gave them. Sending the password again then yields 409.
        found->authVersion = 1;
        found->password.clear();
        found->authHash = text(body, "auth_hash");
        found->protectedUserKey = text(body, "protected_user_key");
        found->userKeyId = QStringLiteral("uk_%1").arg(++serial_);
        return sessionReply(*found);
    }
    // A version 0 account that presents only an auth hash is refused in the same way as a wrong
    // hash.
    if (found->authVersion != 1 || text(body, "auth_hash") != found->authHash)
        return HttpReply::error(401, QStringLiteral("invalid_credentials"));
    // Answered with 200 but without session tokens, so a client must look at mfa_required and not
    // at the status alone.
    if (found->mfaRequired) {
        Json answer {{"mfa_required", true}, {"mfa_token", "mfa_" + std::to_string(++serial_)}};
        // A null value leaves expires_in out of the answer altogether.
        if (!found->mfaExpiresIn.is_null())
            answer["expires_in"] = found->mfaExpiresIn;
        return HttpReply::json(200, answer);
    }
    return sessionReply(*found);
}

HttpReply FakeAccountService::registerAccount(const Json& body)
{
    const QString email = text(body, "email");
    // The code is checked before the email, so a wrong code for a taken email gives 400 and not
    // 409.
    if (text(body, "code") != kCode)
        return HttpReply::error(400, QStringLiteral("invalid_code"));
    if (account(email))
        return HttpReply::error(409, QStringLiteral("email_taken"));
    Account created;
    created.accountId = QStringLiteral("acc_%1").arg(++serial_);
    created.email = email.trimmed();
    takeCredentials(created, body);
    // The assignment yields the stored account, so the session reply works on that one and not on
    // the local copy.
    return sessionReply(accounts_[key(email)] = created);
}

HttpReply FakeAccountService::resetPassword(const Json& body)
{
    Account* found = account(text(body, "email"));
    // As in registration, the code comes first: a wrong one gives 400 even when the account
    // doesn't exist.
    if (text(body, "code") != kCode)
        return HttpReply::error(400, QStringLiteral("invalid_code"));
    if (!found)
        return HttpReply::error(404, QStringLiteral("account_not_found"));
    // Also turns a version 0 account into version 1, after which its old password is no longer
    // accepted.
    takeCredentials(*found, body);
    return sessionReply(*found);
}

HttpReply FakeAccountService::kdfUpgrade(const HttpRequest& request)
{
    Account* found = bearerAccount(request);
    if (!found)
        return HttpReply::error(401, QStringLiteral("invalid_token"));
    const Json body = request.json();
    // The access token alone isn't enough; the current auth hash must be presented too, and a
    // mismatch changes nothing.
    if (text(body, "auth_hash") != found->authHash)
        return HttpReply::error(401, QStringLiteral("invalid_credentials"));
    // Hash, salt, KDF settings and wrapped key change together, since they belong to one
    // derivation. The user key id stays, unlike in takeCredentials.
    found->authHash = text(body, "new_auth_hash");
    found->salt = text(body, "salt");
    found->kdf = body.value("kdf", Json());
    found->protectedUserKey = text(body, "protected_user_key");
    return HttpReply::json(200, emptyObject());
}

// Sends nothing: the code is the fixed kCode. Any purpose is accepted as long as it isn't empty.
HttpReply FakeAccountService::sendCode(const Json& body)
{
    if (text(body, "email").isEmpty() || text(body, "purpose").isEmpty())
        return HttpReply::error(400, QStringLiteral("invalid_purpose"));
    return HttpReply::json(200, emptyObject());
}

HttpReply FakeAccountService::refresh(const Json& body)
{
    const QString presented = text(body, "refresh_token");
    const auto it = refreshTokens_.find(presented);
    if (it == refreshTokens_.end())
        return HttpReply::error(401, QStringLiteral("invalid_refresh_token"));
    // Copied before the entry is erased below, which would leave the iterator invalid.
    const QString accountId = it->second;
    QString refreshToken = presented;
    // With rotation on, a refresh token works once: rt_4 is exchanged for, say, rt_9, and
    // presenting rt_4 again gives 401. With it off, the same token comes back and stays valid.
    if (rotateRefreshTokens) {
        refreshTokens_.erase(it);
        refreshToken = QStringLiteral("rt_%1").arg(++serial_);
        refreshTokens_[refreshToken] = accountId;
    }
    return HttpReply::json(200, Json {{"access_token", json::toStd(mintAccessToken(accountId, accessTokenLifetimeSeconds))},
                                      {"refresh_token", json::toStd(refreshToken)},
                                      {"expires_in", accessTokenLifetimeSeconds}});
}

HttpReply FakeAccountService::logout(const HttpRequest& request)
{
    // Takes the access token out of use and notes it. The reply is 200 even without a token or
    // with an unknown one.
    if (const auto bearer = request.bearer()) {
        loggedOut_.append(*bearer);
        accessTokens_.erase(*bearer);
    }
    return HttpReply::json(200, emptyObject());
}

HttpReply FakeAccountService::getMe(const HttpRequest& request)
{
    Account* found = bearerAccount(request);
    if (!found)
        return HttpReply::error(401, QStringLiteral("invalid_token"));
    Json me {{"account_id", json::toStd(found->accountId)}, {"email", json::toStd(found->email)}};
    // Left out when unset, so a client sees a missing field and not an empty name.
    if (found->nickname)
        me["nickname"] = json::toStd(*found->nickname);
    return HttpReply::json(200, me);
}

HttpReply FakeAccountService::deleteMe(const HttpRequest& request)
{
    Account* found = bearerAccount(request);
    if (!found)
        return HttpReply::error(401, QStringLiteral("invalid_token"));
    if (text(request.json(), "code") != kCode)
        return HttpReply::error(400, QStringLiteral("invalid_code"));
    // Copied because erasing the account on the next line leaves found dangling.
    const QString accountId = found->accountId;
    accounts_.erase(key(found->email));
    // Refresh tokens are removed by account id. Access tokens stay in their table but stop
    // working, since bearerAccount no longer finds an account for them.
    std::erase_if(refreshTokens_, [&](const auto& entry) { return entry.second == accountId; });
    return HttpReply::json(200, emptyObject());
}

HttpReply FakeAccountService::clipboardToken(const HttpRequest& request)
{
    Account* found = bearerAccount(request);
    if (!found)
        return HttpReply::error(401, QStringLiteral("invalid_token"));
    // Read once, so exp and expires_in describe the same moment: at 1000 the token runs to 1300.
    // It isn't entered in accessTokens_, so the other routes don't accept it as a bearer.
    const qint64 now = nowSeconds();
    return HttpReply::json(200, Json {{"token_type", "Bearer"}, {"aud", Json::array({"tavlimo-clipboard"})},
                                      {"app_id", "tavlimo"}, {"access_token", "cb_" + std::to_string(++serial_)},
                                      {"exp", now + 300}, {"expires_in", 300}});
}

// Adds a new refresh token at each sign-in and leaves earlier ones valid, so one account can have
// several sessions. The callers have brought the account to version 1 by now, hence the constant
// auth_version.
HttpReply FakeAccountService::sessionReply(Account& account)
{
    const QString refreshToken = QStringLiteral("rt_%1").arg(++serial_);
    refreshTokens_[refreshToken] = account.accountId;
    Json answer {{"access_token", json::toStd(mintAccessToken(account.accountId, accessTokenLifetimeSeconds))},
                 {"refresh_token", json::toStd(refreshToken)},
                 {"expires_in", accessTokenLifetimeSeconds},
                 {"account_id", json::toStd(account.accountId)},
                 {"protected_user_key", json::toStd(account.protectedUserKey)},
                 {"user_key_id", json::toStd(account.userKeyId)},
                 {"recovery_enabled", account.recoveryEnabled},
                 {"auth_version", 1}};
    // Only present when a proposal is set on the account; the client may answer it through the
    // kdf_upgrade route.
    if (account.kdfUpgradeProposal)
        answer["kdf_upgrade"] = Json {{"kdf", *account.kdfUpgradeProposal}};
    return HttpReply::json(200, answer);
}

// Null for a missing, unknown or expired token, and for one whose account is gone; the callers
// turn all of these into the same 401.
FakeAccountService::Account* FakeAccountService::bearerAccount(const HttpRequest& request)
{
    const auto bearer = request.bearer();
    if (!bearer)
        return nullptr;
    const auto issued = accessTokens_.find(*bearer);
    // The last second still counts: a token that expires at 1000 is accepted at 1000 and refused
    // at 1001.
    if (issued == accessTokens_.end() || issued->second.second < nowSeconds())
        return nullptr;
    // Accounts are keyed by email while a token carries the account id, so they are searched one
    // by one.
    for (auto& [email, account] : accounts_)
        if (account.accountId == issued->second.first)
            return &account;
    return nullptr;
}

// Shared by registration and password reset. It gives the account a new user key id each time,
// because the wrapped key is replaced by the one in the body.
void FakeAccountService::takeCredentials(Account& account, const Json& body)
{
    account.authVersion = 1;
    account.authHash = text(body, "auth_hash");
    account.salt = text(body, "salt");
    account.kdf = body.value("kdf", Json());
    account.protectedUserKey = text(body, "protected_user_key");
    account.userKeyId = QStringLiteral("uk_%1").arg(++serial_);
}

} // namespace tavlimo::test
