#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace tavlimo {

// Decides once per new version whether the what's-new dialog is due, and loads the version's
// changelog text in the user's language (English when there is none in it).
class ChangelogService {
public:
    static inline const QString kLastShownVersionKey = QStringLiteral("last_shown_changelog_version");

    // The running version; throws when the platform cannot tell.
    using VersionSource = std::function<QString()>;
    // The text of an application asset such as "assets/changelogs/1.0.0_en.md", none when absent.
    using AssetLoader = std::function<std::optional<QString>(const QString& assetPath)>;

    ChangelogService(std::function<PreferenceStore&()> openStore, VersionSource version, AssetLoader assets);

    static ChangelogService& instance();

    QCoro::Task<bool> shouldShowChangelog();
    QCoro::Task<> markChangelogAsShown();
    QCoro::Task<QString> getCurrentVersion();
    QCoro::Task<std::optional<QString>> getChangelogContent(QString version, QString languageCode);

    // The application's own assets, compiled into the library.
    static std::optional<QString> loadBundledAsset(const QString& assetPath);

private:
    std::function<PreferenceStore&()> openStore_;
    VersionSource version_;
    AssetLoader assets_;
    Logger logger_{QStringLiteral("ChangelogService")};
};

} // namespace tavlimo
