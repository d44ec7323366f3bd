/*
 * Compares the running version with the one last recorded in the preference store to tell whether
 * the changelog is due, and finds its text among the assets. A positive answer changes nothing in
 * the store, so the changelog stays due until markChangelogAsShown records the version. Store,
 * version and assets come in as functions, and when one of them fails the methods catch it and
 * fall back to a plain result.
 */
#include "app/core/services/changelog_service.h"

#include "app/core/config/app_config.h"
#include "app/core/utils/async.h"

#include <QFile>

#include <stdexcept>

namespace tavlimo {

// The store is opened through its function at each use, not here, so building the service touches
// no preferences.
ChangelogService::ChangelogService(std::function<PreferenceStore&()> openStore, VersionSource version,
                                   AssetLoader assets)
    : openStore_(std::move(openStore)), version_(std::move(version)), assets_(std::move(assets))
{
}

ChangelogService& ChangelogService::instance()
{
    static ChangelogService service(
        []() -> PreferenceStore& { return PreferenceStore::instance(); },
        [] { return AppConfig::applicationVersion(); },
        &ChangelogService::loadBundledAsset);
    return service;
}

std::optional<QString> ChangelogService::loadBundledAsset(const QString& assetPath)
{
    QFile file(QStringLiteral(":/") + assetPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

QCoro::Task<QString> ChangelogService::getCurrentVersion()
{
    try {
        const QString version = version_();
        // An empty version takes the same path as a source that throws: a warning, then the text
        // "Unknown".
        if (version.isEmpty())
            throw std::runtime_error("the platform reports no version");
        co_return version;
    } catch (...) {
        logger_.warning(QStringLiteral("获取应用版本失败: ") + describeException(std::current_exception()));
    }
    co_return QStringLiteral("Unknown");
}

QCoro::Task<> ChangelogService::markChangelogAsShown()
{
    try {
        const QString version = co_await getCurrentVersion();
        // A refused write joins the other failures in the catch below, so the caller only finds it
        // in the log.
        if (!openStore_().setString(kLastShownVersionKey, version))
            throw std::runtime_error("the preference store refused the version");
        logger_.info(QStringLiteral("已标记版本 ") + version + QStringLiteral(" 的更新日志为已显示"));
    } catch (...) {
        logger_.warning(QStringLiteral("标记更新日志已显示失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<bool> ChangelogService::shouldShowChangelog()
{
    try {
        PreferenceStore& store = openStore_();
        const QString running = co_await getCurrentVersion();
        const std::optional<QString> shown = store.getString(kLastShownVersionKey);
        logger_.info(QStringLiteral("当前版本: ") + running + QStringLiteral(", 上次显示版本: ")
                     + shown.value_or(QStringLiteral("null")));
        // With 1.0.0 running and nothing recorded, 1.0.0 is stored and the answer is false; after
        // an update to 1.1.0 the two differ and the answer is true.
        if (!shown) {
            co_await markChangelogAsShown();
            logger_.info(QStringLiteral("首次安装，已记录版本号，不显示更新日志"));
            co_return false;
        }
        // Any difference counts, so going back to an older version makes the changelog due as
        // well.
        co_return *shown != running;
    } catch (...) {
        logger_.warning(QStringLiteral("检查更新日志状态失败: ") + describeException(std::current_exception()));
    }
    co_return false;
}

// Both texts are taken by value so that the coroutine's frame owns them, whatever becomes of the
// caller's strings.
QCoro::Task<std::optional<QString>> ChangelogService::getChangelogContent(QString version, QString languageCode)
{
    // "zh" gives the order zh, en; "en" gives en alone, so the same file is not tried twice.
    QStringList languages{languageCode};
    if (languageCode != QLatin1String("en"))
        languages.append(QStringLiteral("en"));
    for (const QString& language : languages) {
        std::optional<QString> text;
        try {
            text = assets_(QStringLiteral("assets/changelogs/") + version + QLatin1Char('_') + language
                           + QStringLiteral(".md"));
        } catch (...) {
            // A loader that throws counts as a missing file, so English still gets its turn.
            text.reset();
        }
        if (text) {
            logger_.info(QStringLiteral("成功加载版本 ") + version + QStringLiteral(" 的更新日志 (") + language
                         + QStringLiteral(")"));
            co_return text;
        }
    }
    logger_.info(QStringLiteral("版本 ") + version + QStringLiteral(" 没有更新日志文件，不展示更新日志"));
    co_return std::nullopt;
}

} // namespace tavlimo
