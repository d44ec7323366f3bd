/*
 * Turns each call on the account service into one HTTP exchange and its answer into an ApiResult.
 * The public methods only choose a path and shape a JSON body; they all end in send(), most of
 * them through post(). There the locale is resolved, the configuration checked, the request sent
 * and awaited under a ReplyWatch, and the status and body read. A reply of the wrong shape is
 * thrown as MalformedReply and caught inside send(), so callers see it as a transport failure.
 * Calls share no account data, only the configuration and one network manager, and the client must
 * outlive its running tasks.
 */
#include "app/core/services/account/orvanta_api_client.h"

#include "app/core/utils/async.h"
#include "app/core/utils/outside_json.h"
#include "app/core/utils/reply_watch.h"
#include "app/core/utils/secret_bytes.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <QCoroNetworkReply>

namespace tavlimo {

namespace {

// A failure of the reply's shape that makes the whole exchange count as a transport failure.
struct MalformedReply {};

// Reads the code out of a body such as {"error":{"code":"email_taken"}}. A missing or null code is
// a normal answer, and mapError() then goes by the status alone.
std::optional<QString> extractErrorCode(const Json& body)
{
    const auto error = body.find("error");
    if (error == body.end() || !error->is_object())
        return std::nullopt;
    const auto code = error->find("code");
    if (code == error->end() || code->is_null())
        return std::nullopt;
    // A code of another type, such as a number, fails the whole exchange, even though an HTTP
    // status did arrive.
    if (!code->is_string())
        throw MalformedReply {};
    return json::toQString(code->get<std::string>());
}

bool isValidUtf8(const QByteArray& bytes)
{
    // Stateless makes a multi-byte sequence cut off at the end count as an error; otherwise the
    // decoder would hold it back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The text itself is not used, but the conversion to QString is what runs the decoder, and
    // hasError() knows nothing before that.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Errors of the connection itself (refused, reset, aborted, TLS, proxy, a malformed response),
// as opposed to those Qt derives from an HTTP status that did arrive.
bool brokeOff(QNetworkReply::NetworkError error)
{
    // Qt reports a 404 or a 401 as a content error and a 400 as ProtocolInvalidOperationError.
    // Those replies have a status and a body worth reading, so the range stops before the content
    // errors and just two of the protocol errors are named.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

// Without a name the key is left out altogether; it is not sent as null.
void putDisplayName(Json& body, const std::optional<QString>& displayName)
{
    if (displayName)
        body["display_name"] = json::toStd(*displayName);
}

// The credential keys after those a request puts first.
void appendCredentials(Json& body, const Json& credentials)
{
    // Keys already in the body win. kdfUpgrade() relies on this, since its credentials carry an
    // "auth_hash" of their own.
    for (const auto& [key, value] : credentials.items())
        if (!body.contains(key))
            body[key] = value;
}

} // namespace

OrvantaApiClient::OrvantaApiClient(AccountServiceConfig config, LocaleProvider localeProvider, Clock& clock,
                                   Options options)
    : config_(std::move(config))
    , localeProvider_(std::move(localeProvider))
    , clock_(clock)
    , options_(options)
{
}

OrvantaApiClient::OrvantaApiClient(AccountServiceConfig config, LocaleProvider localeProvider, Clock& clock)
    : OrvantaApiClient(std::move(config), std::move(localeProvider), clock, Options {})
{
}

// Defined here because the unique_ptr needs the complete QNetworkAccessManager, which the header
// only declares.
OrvantaApiClient::~OrvantaApiClient() = default;

QCoro::Task<ApiResult> OrvantaApiClient::prelogin(QString email)
{
    Json body = Json::object();
    body["email"] = json::toStd(email);
    // This is no coroutine: it hands on the task of post(), which takes path and body by value, so
    // nothing in the task refers to this frame.
    return post(QStringLiteral("/auth/prelogin"), std::move(body));
}

QCoro::Task<ApiResult> OrvantaApiClient::loginV1(QString authHash, QString deviceId,
                                                 std::optional<QString> displayName, QString email)
{
    Json body = Json::object();
    body["app_id"] = json::toStd(AccountServiceConfig::kAppId);
    body["email"] = json::toStd(email);
    body["auth_hash"] = json::toStd(authHash);
    body["device_id"] = json::toStd(deviceId);
    putDisplayName(body, displayName);
    return post(QStringLiteral("/auth/login"), std::move(body));
}

QCoro::Task<ApiResult> OrvantaApiClient::upgradeLogin(QString authHash, QString deviceId,
                                                      std::optional<QString> displayName, QString email,
                                                      QString password, QString protectedUserKey)
{
    Json body = Json::object();
    body["app_id"] = json::toStd(AccountServiceConfig::kAppId);
    body["email"] = json::toStd(email);
    body["password"] = json::toStd(password);
    body["auth_hash"] = json::toStd(authHash);
    body["protected_user_key"] = json::toStd(protectedUserKey);
    body["device_id"] = json::toStd(deviceId);
    putDisplayName(body, displayName);
    // The body holds its own copy by now, so the parameter can be wiped; doing it earlier would
    // spoil the request. send() wipes the copy in the body once it is serialised.
    wipeText(password);
    return post(QStringLiteral("/auth/login"), std::move(body));
}

QCoro::Task<ApiResult> OrvantaApiClient::registerV1(QString code, Json credentials, QString deviceId,
                                                    std::optional<QString> displayName, QString email)
{
    // Asked for here because the language also goes into the body; send() asks again for the
    // header. A locale that can't be resolved leaves the field out.
    const std::optional<QString> language = co_await locale();
    Json body = Json::object();
    body["app_id"] = json::toStd(AccountServiceConfig::kAppId);
    body["email"] = json::toStd(email);
    body["code"] = json::toStd(code);
    appendCredentials(body, credentials);
    body["device_id"] = json::toStd(deviceId);
    putDisplayName(body, displayName);
    if (language)
        body["locale"] = json::toStd(*language);
    auto awaited = co_await post(QStringLiteral("/auth/register"), std::move(body));
    co_return awaited;
}

QCoro::Task<ApiResult> OrvantaApiClient::resetPasswordV1(QString code, Json credentials, QString email)
{
    Json body = Json::object();
    body["app_id"] = json::toStd(AccountServiceConfig::kAppId);
    body["email"] = json::toStd(email);
    body["code"] = json::toStd(code);
    appendCredentials(body, credentials);
    return post(QStringLiteral("/auth/reset_password"), std::move(body));
}

QCoro::Task<ApiResult> OrvantaApiClient::kdfUpgrade(QString accessToken, QString currentAuthHash, Json credentials)
{
    Json body = Json::object();
    body["auth_hash"] = json::toStd(currentAuthHash);
    // The hash in use goes out as "auth_hash" and the new one as "new_auth_hash". Both must be set
    // before appendCredentials(), which then skips the credentials' own "auth_hash"; in the other
    // order the new hash would first land under the name of the current one.
    body["new_auth_hash"] = credentials.value("auth_hash", Json());
    appendCredentials(body, credentials);
    return post(QStringLiteral("/auth/kdf_upgrade"), std::move(body), accessToken);
}

QCoro::Task<ApiResult> OrvantaApiClient::sendCode(QString email, QString purpose)
{
    const std::optional<QString> language = co_await locale();
    Json body = Json::object();
    body["purpose"] = json::toStd(purpose);
    body["email"] = json::toStd(email);
    if (language)
        body["locale"] = json::toStd(*language);
    auto awaited = co_await post(QStringLiteral("/auth/send_code"), std::move(body));
    co_return awaited;
}

QCoro::Task<ApiResult> OrvantaApiClient::refresh(QString refreshToken)
{
    Json body = Json::object();
    body["refresh_token"] = json::toStd(refreshToken);
    return post(QStringLiteral("/auth/refresh"), std::move(body));
}

QCoro::Task<ApiResult> OrvantaApiClient::logout(QString accessToken)
{
    return post(QStringLiteral("/auth/logout"), Json::object(), accessToken);
}

QCoro::Task<ApiResult> OrvantaApiClient::getMe(QString accessToken)
{
    return send("GET", routeUrl(QStringLiteral("/me")), std::nullopt, accessToken);
}

QCoro::Task<ApiResult> OrvantaApiClient::deleteMe(QString accessToken, QString code)
{
    Json body = Json::object();
    body["code"] = json::toStd(code);
    return send("DELETE", routeUrl(QStringLiteral("/me")), std::move(body), accessToken);
}

QCoro::Task<ApiResult> OrvantaApiClient::clipboardToken(QString accessToken)
{
    // Sends no body and so no content-type, unlike logout(), which posts an empty object.
    return post(QStringLiteral("/auth/clipboard-token"), std::nullopt, accessToken);
}

QCoro::Task<ApiResult> OrvantaApiClient::fetchJwks()
{
    // The address comes whole from the configuration instead of through routeUrl(), and no bearer
    // goes with it.
    return send("GET", config_.jwksUrl(), std::nullopt, std::nullopt);
}

AuthErrorType OrvantaApiClient::mapError(int status, const std::optional<QString>& code)
{
    static const std::pair<const char*, AuthErrorType> kCodes[] = {
        {"invalid_credentials", AuthErrorType::invalidCredentials},
        {"invalid_code", AuthErrorType::invalidCode},
        {"invalid_purpose", AuthErrorType::invalidCode},
        {"email_taken", AuthErrorType::emailTaken},
        {"account_not_found", AuthErrorType::emailNotFound},
        {"weak_password", AuthErrorType::passwordPolicy},
        {"rate_limited", AuthErrorType::rateLimited},
        {"mfa_required", AuthErrorType::mfaRequired},
        {"invalid_refresh_token", AuthErrorType::invalidCredentials},
        {"invalid_token", AuthErrorType::invalidCredentials},
        {"invalid_recovery_code", AuthErrorType::recoveryCodeInvalid},
        {"recovery_not_enabled", AuthErrorType::recoveryNotEnabled},
        {"client_upgrade_required", AuthErrorType::upgradeRequired},
        {"account_suspended", AuthErrorType::server},
        {"account_unavailable", AuthErrorType::server},
    };
    // A known code beats the status: a 401 with "invalid_recovery_code" gives recoveryCodeInvalid,
    // not invalidCredentials. A code missing from the table falls through to the status, so an
    // unfamiliar code with a 503 still gives server.
    if (code)
        for (const auto& [name, type] : kCodes)
            if (*code == QLatin1String(name))
                return type;
    if (status == 401)
        return AuthErrorType::invalidCredentials;
    if (status == 426)
        return AuthErrorType::upgradeRequired;
    if (status == 429)
        return AuthErrorType::rateLimited;
    if (status >= 500)
        return AuthErrorType::server;
    if (status == 0)
        return AuthErrorType::network;
    // Whatever is left ends here, for example a 404 without a known code, or a redirect, which
    // send() does not follow.
    return AuthErrorType::unknown;
}

// Matches the end of the path, so a prefix in the base URL makes no difference: "/v1/auth/login"
// gives "login". Only fixed words are returned, so nothing from the URL reaches the log. An
// invalid URL gives "accountOther".
QString OrvantaApiClient::routeLabel(const QUrl& url)
{
    const QString path = url.isValid() ? url.path() : QString();
    if (path.endsWith(QLatin1String("/auth/clipboard-token")))
        return QStringLiteral("clipboardToken");
    if (path.endsWith(QLatin1String("/auth/login")))
        return QStringLiteral("login");
    if (path.endsWith(QLatin1String("/auth/refresh")))
        return QStringLiteral("refresh");
    if (path.endsWith(QLatin1String("/auth/logout")))
        return QStringLiteral("logout");
    if (path.endsWith(QLatin1String("/me")))
        return QStringLiteral("me");
    return QStringLiteral("accountOther");
}

QCoro::Task<ApiResult> OrvantaApiClient::post(QString path, std::optional<Json> body, std::optional<QString> bearer)
{
    return send("POST", routeUrl(path), std::move(body), std::move(bearer));
}

QUrl OrvantaApiClient::routeUrl(const QString& path) const
{
    // Joined as text so that a path in the base survives: a base ending in "/v1" plus "/me" ends
    // in "/v1/me", while QUrl::resolved() would replace the "/v1". The base should have no
    // trailing slash, or the path gets two.
    return QUrl(config_.baseUrl().toString() + path);
}

QCoro::Task<std::optional<QString>> OrvantaApiClient::locale()
{
    try {
        auto awaited = co_await localeProvider_();
        co_return awaited;
    } catch (...) {
        // A missing language never stops a request. An empty provider ends here too, because
        // calling it throws std::bad_function_call.
        logger_.fine(QStringLiteral("resolve locale failed, server will fall back: ")
                     + describeException(std::current_exception()));
        co_return std::nullopt;
    }
}

QNetworkAccessManager& OrvantaApiClient::http()
{
    // Created at the first exchange and then reused, so that connections can be kept alive. Qt
    // wants a manager used in the thread it was created in, so all requests belong in that thread.
    if (!http_)
        http_ = std::make_unique<QNetworkAccessManager>();
    return *http_;
}

QCoro::Task<ApiResult> OrvantaApiClient::send(QByteArray method, QUrl url, std::optional<Json> body,
                                              std::optional<QString> bearer)
{
    const std::optional<QString> language = co_await locale();
    const QString route = routeLabel(url);
    if (!config_.isUsable()) {
        // Without a usable origin nothing is sent: the bearer and the hashes stay here.
        logger_.warning(QStringLiteral("account_http route=") + route + QStringLiteral(" transport_failure"));
        co_return ApiResult::serviceNotConfigured();
    }

    QNetworkRequest request(url);
    // Qt 6 follows redirects by default. Here a 3xx comes back as an ordinary refusal, and the
    // bearer and body are not sent on to the address it names.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("accept", "application/json");
    if (language)
        request.setRawHeader("accept-language", language->toUtf8());
    if (bearer) {
        QByteArray authorization = "Bearer " + bearer->toUtf8();
        request.setRawHeader("authorization", authorization);
        wipeBytes(authorization);
    }
    QByteArray payload;
    if (body) {
        request.setRawHeader("content-type", "application/json; charset=utf-8");
        // The body must be serialised before the loop below wipes its secrets; from here on the
        // payload is what gets sent.
        payload = json::dumpUtf8(*body);
        for (const char* secret : {"password", "auth_hash", "new_auth_hash", "refresh_token"})
            json::wipeString(*body, secret);
    }

    QNetworkReply* reply = body ? http().sendCustomRequest(request, method, payload)
                                : http().sendCustomRequest(request, method);
    // The coroutine may resume from within the reply's finished signal, where Qt forbids a direct
    // delete, hence deleteLater(). Declared before the watch, so the watch is destroyed first,
    // while the reply still exists.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    ApiResult result;
    ReplyWatch watch(reply, clock_, {kMaxReplyBytes, options_.stageTimeout});
    co_await qCoro(reply).waitForFinished();
    // Kept outside the try block because the handler below needs it to word its log line.
    const bool timedOut = watch.timedOut();
    // Not before the wait is over: the network manager may read the payload until the request has
    // finished.
    wipeBytes(payload);

    try {
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A status alone is not enough: a connection that breaks after a 200 may have cut the body
        // short, so it fails as well. A missing status means that no response head came.
        if (timedOut || watch.tooLarge() || !statusAttribute.isValid() || brokeOff(reply->error()))
            throw MalformedReply {};
        const int status = statusAttribute.toInt();
        QByteArray text = watch.takeBody();
        if (!isValidUtf8(text))
            throw MalformedReply {};
        result.status = status;
        // Text that is valid UTF-8 but not a JSON object leaves this empty object in place and the
        // status still counts: an HTML page with a 502 becomes a server error, not a transport
        // failure.
        result.body = Json::object();
        // A body nested too deep for us reads as one that is not JSON at all.
        if (!text.isEmpty())
            if (auto parsed = json::parseOutside(text); parsed && parsed->is_object())
                result.body = std::move(*parsed);
        wipeBytes(text);
        // Any 2xx is a success, even with an empty or unreadable body, so callers must check that
        // the fields they need are there.
        if (status >= 200 && status <= 299) {
            result.ok = true;
            result.errorType = AuthErrorType::none;
        } else {
            result.errorCode = extractErrorCode(result.body);
            result.errorType = mapError(status, result.errorCode);
        }
    } catch (const MalformedReply&) {
        // Time-outs and other failures differ only in this log line; the caller gets the same
        // result for both.
        logger_.warning(QStringLiteral("account_http route=") + route
                        + (timedOut ? QStringLiteral(" timeout") : QStringLiteral(" transport_failure")));
        co_return ApiResult::transportFailure();
    }
    co_return result;
}

} // namespace tavlimo
