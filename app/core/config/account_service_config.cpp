/*
 * Fixes the account service's origin as text at construction and derives the API and key-set URLs
 * from it; neither load() nor the constructor refuses a bad origin, so isUsable() has to be asked.
 */
#include "app/core/config/account_service_config.h"

#include "app/core/config/app_config.h"
#include "app/core/platform/preference_store.h"

#include <QHostAddress>

namespace tavlimo {

AccountServiceConfig::AccountServiceConfig(const QString& origin, QString webOrigin)
    : issuer_(origin.trimmed())
    , webOrigin_(std::move(webOrigin))
{
    // A loop, so that several trailing slashes all go; the derived URLs append paths that start
    // with their own.
    while (issuer_.endsWith(QLatin1Char('/')))
        issuer_.chop(1);
}

AccountServiceConfig AccountServiceConfig::load(const PreferenceStore& preferences)
{
    QString origin = qEnvironmentVariable(kOriginEnvironmentVariable.toLatin1().constData());
    if (origin.isEmpty())
        origin = preferences.getString(kOriginKey).value_or(QString());
    return AccountServiceConfig(origin, preferences.getString(kWebOriginKey).value_or(AppConfig::makerSiteUrl()));
}

QUrl AccountServiceConfig::baseUrl() const { return QUrl(issuer_ + QStringLiteral("/v1")); }

QUrl AccountServiceConfig::jwksUrl() const { return QUrl(issuer_ + QStringLiteral("/.well-known/jwks.json")); }

bool AccountServiceConfig::isUsable() const
{
    const QUrl origin(issuer_, QUrl::StrictMode);
    if (!origin.isValid() || origin.host().isEmpty() || !origin.path().isEmpty() || origin.hasQuery())
        return false;
    if (origin.scheme() == QLatin1String("https"))
        return true;
    if (origin.scheme() != QLatin1String("http"))
        return false;
    const QString host = origin.host();
    // A host name does not parse as an address and so is not loopback; over HTTP only "localhost"
    // or a literal loopback address passes.
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

} // namespace tavlimo
