#include "app/core/config/app_config.h"

namespace tavlimo {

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

} // namespace tavlimo
