#pragma once

#include <QString>
#include <QUrl>

namespace tavlimo {

class PreferenceStore;

// Where the maker's account service lives, and the product's web origin that every clipboard key
// is bound to. Both are configuration, never built in: the account service's origin comes from
// the environment variable TAVLIMO_ACCOUNT_SERVICE_ORIGIN or, without it, the preference
// "account_service_origin"; with neither, account requests fail as unreachable.
class AccountServiceConfig {
public:
    static inline const QString kAppId = QStringLiteral("tavlimo");
    static inline const QString kOriginEnvironmentVariable = QStringLiteral("TAVLIMO_ACCOUNT_SERVICE_ORIGIN");
    static inline const QString kOriginKey = QStringLiteral("account_service_origin");
    static inline const QString kWebOriginKey = QStringLiteral("account_web_origin");

    // `origin` is "scheme://host[:port]"; a trailing "/" is dropped.
    AccountServiceConfig(const QString& origin, QString webOrigin);

    static AccountServiceConfig load(const PreferenceStore& preferences);

    // The origin as text: the issuer of the service's access tokens.
    const QString& issuer() const { return issuer_; }
    const QString& webOrigin() const { return webOrigin_; }
    // Origin + "/v1", the root of every API route.
    QUrl baseUrl() const;
    // Origin + "/.well-known/jwks.json".
    QUrl jwksUrl() const;
    // Tokens and password hashes travel only over HTTPS; plain HTTP is accepted for a service on
    // this machine's loopback (development and tests), never across a network.
    bool isUsable() const;

private:
    QString issuer_;
    QString webOrigin_;
};

} // namespace tavlimo
