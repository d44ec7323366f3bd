/*
 * Serves the app list from memory, the cached text or the built-in list, and renews it over HTTP.
 * load stays off the network; refresh downloads the document, checks it, stores it and only then
 * replaces the list in memory. The cached text and the download both go through parse, so they
 * must meet the same form. load does not wait for a refresh, so a renewed list reaches callers
 * with their next load.
 */
#include "app/features/orvanta_apps/orvanta_apps_directory.h"

#include "app/core/config/app_config.h"
#include "app/core/platform/preference_store.h"
#include "app/core/utils/async.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/outside_json.h"
#include "app/features/orvanta_apps/capped_http_get.h"

#include <QStringDecoder>

#include <algorithm>
#include <stdexcept>

namespace tavlimo {

namespace {

const Logger& parseLogger()
{
    static const Logger logger(QStringLiteral("OrvantaAppsDirectory"));
    return logger;
}

bool bySort(const OrvantaApp& a, const OrvantaApp& b)
{
    return a.sort < b.sort;
}

} // namespace

OrvantaAppsDirectory::OrvantaAppsDirectory(PreferenceStore& preferences, Clock& clock, Config config)
    : preferences_(preferences), clock_(clock), config_(std::move(config))
{
}

OrvantaAppsDirectory& OrvantaAppsDirectory::instance()
{
    static OrvantaAppsDirectory directory(PreferenceStore::instance(), Clock::system(),
                                          Config{AppConfig::appDirectoryBaseUrl()});
    return directory;
}

QCoro::Task<QList<OrvantaApp>> OrvantaAppsDirectory::load()
{
    // Filled on the first call only; the built-in list is kept here as well, until a refresh
    // replaces it.
    if (!memory_)
        memory_ = readCacheOrBuiltIn();
    // A copy: co_return would move the list out of memory.
    co_return QList<OrvantaApp>(*memory_);
}

QList<OrvantaApp> OrvantaAppsDirectory::readCacheOrBuiltIn() const
{
    try {
        if (const std::optional<QString> cached = preferences_.getString(kCacheKey)) {
            std::optional<QList<OrvantaApp>> apps = parse(*cached);
            // An empty cached list counts as no cache, so the built-in entries are used instead.
            if (apps && !apps->isEmpty())
                return *apps;
        }
    } catch (...) {
        logger_.fine(QStringLiteral("读本地清单缓存失败，用内置清单: ") + describeException(std::current_exception()));
    }
    return OrvantaApp::builtInList();
}

QCoro::Task<> OrvantaAppsDirectory::refreshInBackground()
{
    try {
        co_await refresh();
    } catch (...) {
        logger_.fine(QStringLiteral("刷新远程应用清单失败（忽略，用内置清单）: ")
                     + describeException(std::current_exception()));
    }
}

QCoro::Task<> OrvantaAppsDirectory::refresh()
{
    // Without a stored time the difference is the clock's full reading. A copy stored 23 hours ago
    // gives 82,800,000 ms, below the 86,400,000 of the interval, and ends the refresh here.
    const qint64 cachedAt = preferences_.getInt(kCachedAtKey).value_or(0);
    if (clock_.nowMs() - cachedAt < kRefreshIntervalMs)
        co_return;

    CappedHttpGet::Request request;
    request.url = QUrl(config_.baseUrl + QStringLiteral("/apps/directory.json"));
    request.connectTimeout = std::chrono::seconds(8);
    request.responseTimeout = std::chrono::seconds(8);
    request.maxBodyBytes = kMaxDocumentBytes;
    request.allowRedirect = [](const QUrl& target) { return target.scheme() == QLatin1String("https"); };
    const CappedHttpGet::Response response = co_await CappedHttpGet::get(request, clock_, config_.tls);
    // Status 0 stands for a request that got no usable HTTP answer; its error text becomes the
    // exception that refreshInBackground logs.
    if (response.status == 0)
        throw std::runtime_error(response.error.toStdString());
    // Another status ends quietly and leaves the stored time alone, so the next refresh asks again
    // instead of waiting a day.
    if (response.status != 200)
        co_return;
    if (response.exceeded)
        throw std::runtime_error("the directory document is larger than 1 MiB");

    // Decoding by hand shows up invalid bytes, which a plain conversion would silently replace.
    // The decoder works when its result is converted to QString, so hasError has an answer only
    // after the next line.
    QStringDecoder strictUtf8(QStringDecoder::Utf8);
    const QString text = strictUtf8(response.body);
    if (strictUtf8.hasError())
        throw std::runtime_error("the directory document is not valid UTF-8");
    std::optional<QList<OrvantaApp>> apps = parse(text);
    // A document without entries must not overwrite a usable cache.
    if (!apps || apps->isEmpty())
        co_return;
    // The text is written before the time: if the text is refused, the second write is skipped and
    // the refresh stays due. Memory changes only after both succeed.
    if (!preferences_.setString(kCacheKey, text) || !preferences_.setInt(kCachedAtKey, clock_.nowMs()))
        throw std::runtime_error("the preference store refused the directory cache");
    memory_ = std::move(apps);
}

QList<OrvantaApp> OrvantaAppsDirectory::displayable(const QList<OrvantaApp>& apps, const QString& currentAppId)
{
    QList<OrvantaApp> shown;
    for (const OrvantaApp& app : apps)
        if (app.website)
            shown.append(app);
    // Returning bCurrent puts the other entry first whenever exactly one of the two is the current
    // app. With sorts 1 (current), 2 and 3 the order becomes 2, 3, 1; equal sorts keep their
    // incoming order.
    std::stable_sort(shown.begin(), shown.end(), [&](const OrvantaApp& a, const OrvantaApp& b) {
        const bool aCurrent = a.id == currentAppId;
        const bool bCurrent = b.id == currentAppId;
        if (aCurrent != bCurrent)
            return bCurrent;
        return bySort(a, b);
    });
    return shown;
}

std::optional<QList<OrvantaApp>> OrvantaAppsDirectory::parse(const QString& text)
{
    try {
        std::optional<Json> document = json::parseOutside(text.toUtf8());
        if (!document)
            throw std::runtime_error("the text is not JSON");
        // Points into document instead of copying it, so document has to outlive the loop below.
        // The list may be the whole document or the "apps" member of an object.
        const Json* list = &*document;
        if (document->is_object()) {
            const auto apps = document->find("apps");
            if (apps == document->end())
                return std::nullopt;
            list = &*apps;
        }
        if (!list->is_array())
            return std::nullopt;
        QList<OrvantaApp> apps;
        // Elements that are not objects are skipped, but an exception from reading one entry
        // discards the whole document. An empty array gives an empty list, not nullopt, which is
        // why callers test for both.
        for (const Json& element : *list)
            if (element.is_object())
                apps.append(OrvantaApp::fromJson(element));
        std::stable_sort(apps.begin(), apps.end(), bySort);
        return apps;
    } catch (...) {
        parseLogger().warning(QStringLiteral("应用清单 JSON 解析失败: ") + describeException(std::current_exception()));
    }
    return std::nullopt;
}

} // namespace tavlimo
