/*
 * Turns the two telemetry preferences into a checked configuration: fromPreferences reads and
 * trims them, and make throws on a bad address or key before a config is built.
 */
#include "app/telemetry/vobrin_status_config.h"

#include "app/core/platform/preference_store.h"

#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace tavlimo::telemetry {

std::optional<VobrinStatusConfig> VobrinStatusConfig::fromPreferences(const PreferenceStore& preferences)
{
    const QString baseUrl = preferences.getString(QString::fromLatin1(baseUrlKey)).value_or(QString()).trimmed();
    const QString appKey = preferences.getString(QString::fromLatin1(appKeyKey)).value_or(QString()).trimmed();
    // Values of spaces alone count as unset after trimming. With just one of the two set, make is
    // still called and throws, since an empty address has no https scheme and an empty key fails
    // the pattern.
    if (baseUrl.isEmpty() && appKey.isEmpty())
        return std::nullopt;
    return make(baseUrl, appKey);
}

VobrinStatusConfig VobrinStatusConfig::make(const QString& baseUrl, const QString& appKey)
{
    const QUrl url(baseUrl, QUrl::StrictMode);
    // Bodies carry the app key and the device's id: they go out encrypted or not at all.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment())
        throw std::invalid_argument("the telemetry base URL must be an https address without user, query or fragment");
    static const QRegularExpression key(QStringLiteral("^[0-9a-f]{32}$"));
    if (!key.match(appKey).hasMatch())
        throw std::invalid_argument("the telemetry app key must be 32 lower-case hexadecimal characters");
    VobrinStatusConfig config;
    // One closing slash is dropped: an address ending in "/api/" is kept as ending in "/api".
    config.baseUrl = baseUrl.endsWith(QLatin1Char('/')) ? baseUrl.chopped(1) : baseUrl;
    config.appKey = appKey;
    return config;
}

} // namespace tavlimo::telemetry
