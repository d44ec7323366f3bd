/*
 * Drives one shown app list: it takes the entries from the directory, fills the row model, then
 * downloads missing icons one by one and updates the rows as they arrive. mount also starts the
 * directory's refresh, which is not joined with the load; entries it brings in later show up at
 * the next mount that loads again. Work that resumes after a wait first checks that the section
 * still exists and is still mounted.
 */
#include "app/features/orvanta_apps/orvanta_apps_section_state.h"

#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/url_opener.h"
#include "app/features/common/screen_services.h"
#include "app/features/orvanta_apps/orvanta_app_icons.h"
#include "app/features/orvanta_apps/orvanta_apps_directory.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("OrvantaAppsSection"));
    return instance;
}

} // namespace

OrvantaAppsSectionState::OrvantaAppsSectionState(QObject* parent) : ScreenState(parent)
{
    // Each setApps resets the model, and that reset is what makes QML read the empty property
    // again.
    connect(&apps_, &QAbstractItemModel::modelReset, this, &OrvantaAppsSectionState::appsChanged);
    connect(this, &ScreenState::textsChanged, this, [this] {
        // Nothing is loaded yet, and load will use the texts current at that time.
        if (apps_.apps().isEmpty())
            return;
        apps_.setApps(apps_.apps(), currentAppId_, texts());
        showIcons();
    });
}

OrvantaAppsSectionState::~OrvantaAppsSectionState()
{
    unmount();
}

void OrvantaAppsSectionState::setCurrentAppId(const QString& id)
{
    if (currentAppId_ == id)
        return;
    currentAppId_ = id;
    emit placeChanged();
}

void OrvantaAppsSectionState::setPosition(const QString& position)
{
    if (position_ == position)
        return;
    position_ = position;
    emit placeChanged();
}

void OrvantaAppsSectionState::mount()
{
    if (mounted_)
        return;
    // Set before load starts: QCoro runs a task at once up to its first real wait, and load drops
    // its result if the flag is still false.
    mounted_ = true;
    startDetached(load(), logger(), QStringLiteral("Loading the app list failed: "));
    startDetached(services()->parts().appDirectory->refreshInBackground(), logger(),
                  QStringLiteral("刷新远程应用清单失败（忽略，用内置清单）: "));
}

void OrvantaAppsSectionState::unmount()
{
    mounted_ = false;
}

QCoro::Task<> OrvantaAppsSectionState::load()
{
    QPointer<OrvantaAppsSectionState> self(this);
    const QList<OrvantaApp> apps = co_await services()->parts().appDirectory->load();
    // self is tested first, because mounted_ cannot be read once the object is destroyed.
    if (!self || !mounted_)
        co_return;
    apps_.setApps(OrvantaAppsDirectory::displayable(apps, currentAppId_), currentAppId_, texts());
    showIcons();
    // Reported once per object, even over several mounts. An empty list does not use it up, so a
    // later mount with entries can still report.
    if (!impressionReported_ && !empty()) {
        impressionReported_ = true;
        if (const auto& impression = services()->parts().promoImpression)
            impression(position_);
    }
    co_await fetchRemoteIcons();
}

QCoro::Task<> OrvantaAppsSectionState::fetchRemoteIcons()
{
    QPointer<OrvantaAppsSectionState> self(this);
    // One after another: a section never holds more than one download open.
    const QList<OrvantaApp> shown = apps_.apps();
    // Walks a copy, since a language change during a download resets the model's own list.
    for (const OrvantaApp& app : shown) {
        // An address already received is skipped, so two entries that share an icon cause one
        // download.
        if (app.hasBundledIcon() || !app.iconUrl || receivedIcons_.contains(*app.iconUrl))
            continue;
        const QString address = *app.iconUrl;
        const std::optional<QString> file = co_await services()->parts().appIcons->ensureCached(address);
        if (!self || !mounted_)
            co_return;
        // A failed download is not recorded, so the next mount tries that address again.
        if (!file)
            continue;
        receivedIcons_.insert(address, *file);
        showIcons();
    }
}

void OrvantaAppsSectionState::showIcons()
{
    // setIconFiles replaces the whole map, so it is built in full here: icons received by this
    // section first, then files the icon cache already holds.
    QHash<QString, QString> files = receivedIcons_;
    for (const OrvantaApp& app : apps_.apps()) {
        if (!app.iconUrl || files.contains(*app.iconUrl))
            continue;
        if (const std::optional<QString> cached = services()->parts().appIcons->cachedFile(*app.iconUrl))
            files.insert(*app.iconUrl, *cached);
    }
    apps_.setIconFiles(files);
}

QString OrvantaAppsSectionState::linkWithOrigin(const QString& website, const QString& currentAppId)
{
    // "page" becomes "page?from=tavlimo" and "page?x=1" becomes "page?x=1&from=tavlimo".
    return website + (website.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + QStringLiteral("from=")
           + currentAppId;
}

void OrvantaAppsSectionState::open(const QString& appId)
{
    for (const OrvantaApp& app : apps_.apps()) {
        // An unknown id, the current app or an entry without an https site matches nothing, and
        // the tap has no effect.
        if (app.id != appId || app.id == currentAppId_ || !OrvantaAppListModel::opensWebsite(app))
            continue;
        if (const auto& tap = services()->parts().promoTap)
            tap(app.id, position_);
        // The link is a parameter because the coroutine copies parameters into its own frame; a
        // capture would vanish with the temporary lambda at the end of this statement.
        startDetached([](QString link) -> QCoro::Task<> {
            co_await UrlOpener::open(std::move(link), LaunchMode::inAppWebView);
        }(linkWithOrigin(*app.website, currentAppId_)), logger(), QStringLiteral("Opening the app's site failed: "));
        return;
    }
}

} // namespace tavlimo
