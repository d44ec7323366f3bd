/*
 * Keeps the links and addresses as constants in code; only the version is asked for at run time,
 * and both privacy links build on makerSiteUrl(), so they follow a change of site.
 */
#include "app/core/config/app_config.h"

#include <QCoreApplication>

namespace tavlimo {

QString AppConfig::applicationVersion()
{
    const QString reported = QCoreApplication::applicationVersion();
    // The version compiled in serves when Qt reports none.
    return reported.isEmpty() ? QStringLiteral(TAVLIMO_VERSION) : reported;
}

QString AppConfig::makerSiteUrl()
{
    return QStringLiteral("https://orvanta.app");
}

QString AppConfig::getPrivacyPolicyUrl(const QString& languageCode)
{
    if (languageCode == QLatin1String("zh"))
        return makerSiteUrl() + QStringLiteral("/tavlimo/zh/privacy/");
    return makerSiteUrl() + QStringLiteral("/tavlimo/privacy/");
}

QString AppConfig::supportEmail()
{
    return QStringLiteral("support@orvanta.app");
}

QString AppConfig::appDirectoryBaseUrl()
{
    return QStringLiteral("https://apps.orvanta.app");
}

QString AppConfig::makerDomain()
{
    return QStringLiteral("orvanta.app");
}

} // namespace tavlimo
