#pragma once

#include <QString>

namespace tavlimo {

// Static configuration of the application's links.
class AppConfig {
public:
    // The version name of the running application.
    static QString applicationVersion();
    // The maker's site, without a trailing "/".
    static QString makerSiteUrl();
    // The Chinese page for exactly "zh"; every other code, zh-Hant included, gets the default one.
    static QString getPrivacyPolicyUrl(const QString& languageCode);
};

} // namespace tavlimo
