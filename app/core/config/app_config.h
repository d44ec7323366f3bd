#pragma once

#include <QString>

namespace tavlimo {

// Static configuration of the application's links and of the maker's services it reaches.
class AppConfig {
public:
    // The version name of the running application.
    static QString applicationVersion();
    // The maker's site, without a trailing "/".
    static QString makerSiteUrl();
    // The Chinese page for exactly "zh"; every other code, zh-Hant included, gets the default one.
    static QString getPrivacyPolicyUrl(const QString& languageCode);
    // The address the contact page shows, copies and writes to.
    static QString supportEmail();
    // The maker's app-directory service, without a trailing "/"; the document lives below it at
    // "/apps/directory.json".
    static QString appDirectoryBaseUrl();
    // The domain whose hosts (the domain itself and its subdomains) may serve directory icons.
    static QString makerDomain();
};

} // namespace tavlimo
