#pragma once

#include "app/core/config/account_service_config.h"
#include "app/core/services/account/api_result.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tavlimo {

// The only code that speaks to the maker's account service: JSON over HTTPS, every outcome
// (success, refusal, time-out, broken connection) an ApiResult. No state about the account;
// logs name the route and the kind of failure, never a body, token or password.
class OrvantaApiClient {
public:
    using LocaleProvider = std::function<QCoro::Task<QString>()>;

    struct Options {
        // Each wait of an exchange (for the request to go out, for the response head, for the body).
        Clock::Duration stageTimeout = std::chrono::seconds(10);
    };

    // Hundreds of times any answer of the service: a longer body is not read further, and the
    // exchange counts as a transport failure.
    static constexpr qint64 kMaxReplyBytes = 1'048'576;

    OrvantaApiClient(AccountServiceConfig config, LocaleProvider localeProvider, Clock& clock, Options options);
    OrvantaApiClient(AccountServiceConfig config, LocaleProvider localeProvider, Clock& clock);
    ~OrvantaApiClient();

    const AccountServiceConfig& config() const { return config_; }

    QCoro::Task<ApiResult> prelogin(QString email);
    QCoro::Task<ApiResult> loginV1(QString authHash, QString deviceId, std::optional<QString> displayName, QString email);
    // Moves an account of authentication version 0 to version 1; the only request that carries
    // the password.
    QCoro::Task<ApiResult> upgradeLogin(QString authHash, QString deviceId, std::optional<QString> displayName,
                                        QString email, QString password, QString protectedUserKey);
    // `credentials`: the new-credential object ("auth_hash", "kdf_version", "kdf", "salt",
    // "protected_user_key").
    QCoro::Task<ApiResult> registerV1(QString code, Json credentials, QString deviceId,
                                      std::optional<QString> displayName, QString email);
    QCoro::Task<ApiResult> resetPasswordV1(QString code, Json credentials, QString email);
    QCoro::Task<ApiResult> kdfUpgrade(QString accessToken, QString currentAuthHash, Json credentials);
    QCoro::Task<ApiResult> sendCode(QString email, QString purpose);
    QCoro::Task<ApiResult> refresh(QString refreshToken);
    QCoro::Task<ApiResult> logout(QString accessToken);
    QCoro::Task<ApiResult> getMe(QString accessToken);
    QCoro::Task<ApiResult> deleteMe(QString accessToken, QString code);
    QCoro::Task<ApiResult> clipboardToken(QString accessToken);
    QCoro::Task<ApiResult> fetchJwks();

    // The error code rows first, then the status rows.
    static AuthErrorType mapError(int status, const std::optional<QString>& code);
    // The label that the two failure log lines carry.
    static QString routeLabel(const QUrl& url);

private:
    QCoro::Task<ApiResult> post(QString path, std::optional<Json> body, std::optional<QString> bearer = std::nullopt);
    QCoro::Task<ApiResult> send(QByteArray method, QUrl url, std::optional<Json> body, std::optional<QString> bearer);
    QCoro::Task<std::optional<QString>> locale();
    QNetworkAccessManager& http();
    QUrl routeUrl(const QString& path) const;

    AccountServiceConfig config_;
    LocaleProvider localeProvider_;
    Clock& clock_;
    Options options_;
    std::unique_ptr<QNetworkAccessManager> http_;
    Logger logger_ {QStringLiteral("OrvantaApiClient")};
};

} // namespace tavlimo
