#pragma once

#include "app/core/utils/logger.h"
#include "app/features/orvanta_apps/orvanta_app.h"

#include <QList>
#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

class Clock;
class PreferenceStore;

// The maker's app directory: the list in memory, else the copy cached in the preferences, else
// the built-in list; refreshed from the app-directory service at most once a day after a
// success. Nothing here ever fails to the caller: every failure falls back quietly.
class OrvantaAppsDirectory {
public:
    static inline const QString kCacheKey = QStringLiteral("orvanta_apps_cache");
    static inline const QString kCachedAtKey = QStringLiteral("orvanta_apps_cached_at");
    static constexpr qint64 kRefreshIntervalMs = 86'400'000;
    // A directory is a few entries; anything larger is not one and is neither parsed nor kept.
    static constexpr qint64 kMaxDocumentBytes = 1024 * 1024;

    struct Config {
        // Without a trailing "/"; the document is at "/apps/directory.json" below it.
        QString baseUrl;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    };

    OrvantaAppsDirectory(PreferenceStore& preferences, Clock& clock, Config config);

    static OrvantaAppsDirectory& instance();

    QCoro::Task<QList<OrvantaApp>> load();
    QCoro::Task<> refreshInBackground();

    // The entries that have a website, the current application's last and the others by sort.
    static QList<OrvantaApp> displayable(const QList<OrvantaApp>& apps, const QString& currentAppId);
    // The entries sorted by sort, or nothing when the text is no valid directory document.
    static std::optional<QList<OrvantaApp>> parse(const QString& text);

private:
    QList<OrvantaApp> readCacheOrBuiltIn() const;
    QCoro::Task<> refresh();

    PreferenceStore& preferences_;
    Clock& clock_;
    Config config_;
    std::optional<QList<OrvantaApp>> memory_;
    Logger logger_{QStringLiteral("OrvantaAppsDirectory")};
};

} // namespace tavlimo
