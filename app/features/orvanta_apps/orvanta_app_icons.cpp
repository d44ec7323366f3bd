/*
 * Brings the icon for an address onto disk and remembers where it lies. ensureCached() answers
 * from resolved_ or joins the address's entry in inflight_, starting one if there is none; the
 * work then runs detached through drive(), download() and downloadInto(). A failed download ends
 * as an empty result and is not remembered, so the next call tries again. The object must outlive
 * its detached downloads, which use its members.
 */
#include "app/features/orvanta_apps/orvanta_app_icons.h"

#include "app/core/config/app_config.h"
#include "app/core/platform/preference_store.h"
#include "app/core/utils/async.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/private_paths.h"
#include "app/features/orvanta_apps/capped_http_get.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <QCoroSignal>

#include <stdexcept>

namespace tavlimo {

// The meeting point of callers sharing one download. It is a QObject because the waiting
// coroutines are resumed by its signal, and each of them holds it through a shared pointer.
class OrvantaAppIcons::Pending : public QObject {
    Q_OBJECT
public:
    bool done = false;
    std::optional<QString> file;
signals:
    void finished();
};

OrvantaAppIcons::OrvantaAppIcons(PreferenceStore& preferences, Clock& clock, Config config)
    : preferences_(preferences), clock_(clock), config_(std::move(config))
{
}

OrvantaAppIcons::~OrvantaAppIcons() = default;

OrvantaAppIcons& OrvantaAppIcons::instance()
{
    static OrvantaAppIcons icons(
        PreferenceStore::instance(), Clock::system(),
        Config{QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), AppConfig::makerDomain()});
    return icons;
}

QString OrvantaAppIcons::fileNameFor(const QString& address)
{
    // Hashing makes a name of fixed length, 36 characters with the suffix, from an address that
    // may be long or hold characters a file name cannot. The suffix does not depend on the
    // content.
    const QByteArray digest = QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(32)) + QStringLiteral(".png");
}

bool OrvantaAppIcons::isTrustedHost(const QString& host, const QString& domain)
{
    // An empty domain would otherwise match an empty host, or one that ends in a dot.
    if (domain.isEmpty())
        return false;
    const QString name = host.toLower();
    const QString trusted = domain.toLower();
    // The dot matters: for the domain "site.test", "icons.site.test" passes but "mysite.test" does
    // not.
    return name == trusted || name.endsWith(QLatin1Char('.') + trusted);
}

bool OrvantaAppIcons::allowed(const QUrl& url) const
{
    return url.isValid() && url.scheme() == QLatin1String("https") && isTrustedHost(url.host(), config_.trustedDomain);
}

std::optional<QString> OrvantaAppIcons::cachedFile(const QString& address) const
{
    const auto it = resolved_.constFind(address);
    if (it == resolved_.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<std::optional<QString>> OrvantaAppIcons::ensureCached(QString address)
{
    if (const std::optional<QString> file = cachedFile(address))
        co_return file;
    std::shared_ptr<Pending> pending = inflight_.value(address);
    if (!pending) {
        pending = std::make_shared<Pending>();
        // Entered before drive() is called, because a QCoro task runs at once up to its first
        // suspension and may already finish and remove the entry.
        inflight_.insert(address, pending);
        startDetached(drive(pending, address), logger_, QStringLiteral("下载图标失败（忽略，显示占位）: "));
    }
    // A refused address finishes without suspending, so its signal has already passed; waiting for
    // it here would never end.
    if (!pending->done)
        co_await qCoro(pending.get(), &Pending::finished);
    // Every caller sharing the download gets its own copy (co_return moves from lvalues).
    co_return std::optional<QString>(pending->file);
}

QCoro::Task<> OrvantaAppIcons::drive(std::shared_ptr<Pending> pending, QString address)
{
    pending->file = co_await download(address);
    // The result and the flag are set and the entry removed before the signal, so a resumed caller
    // finds the file in place and a new call starts afresh.
    pending->done = true;
    if (inflight_.value(address) == pending)
        inflight_.remove(address);
    emit pending->finished();
}

QCoro::Task<std::optional<QString>> OrvantaAppIcons::download(QString address)
{
    if (!allowed(QUrl(address, QUrl::StrictMode))) {
        logger_.warning(QStringLiteral("拒绝下载不受信任的图标地址: ") + address);
        co_return std::nullopt;
    }
    // Nothing may escape from here: an exception would skip the signal in drive() and leave the
    // callers waiting.
    try {
        co_return co_await downloadInto(address);
    } catch (...) {
        logger_.fine(QStringLiteral("下载图标失败（忽略，显示占位）: ") + address + QStringLiteral(" — ")
                     + describeException(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> OrvantaAppIcons::downloadInto(QString address)
{
    const QString name = fileNameFor(address);
    // cacheDir() may create the folder and clear resolved_, so it runs before this call records
    // anything there.
    const QString file = cacheDir() + QLatin1Char('/') + name;
    const QString tagKey = kTagKeyPrefix + name;

    if (QFileInfo::exists(file)) {
        const std::optional<QString> tag = preferences_.getString(tagKey);
        // Without a tag there is nothing to revalidate with, so the file is used with no request.
        if (!tag) {
            resolved_.insert(address, file);
            co_return file;
        }
        // An unchanged icon (304) and a failed request both come back as nothing, and the file on
        // disk serves in either case.
        const std::optional<Fetched> fetched = co_await fetch(address, tag->toUtf8());
        // An empty answer is no newer icon: the one on disk stays in use.
        if (!fetched || fetched->body.isEmpty()) {
            resolved_.insert(address, file);
            co_return file;
        }
        co_return store(address, file, tagKey, *fetched);
    }
    // No tag is sent even if one is still stored: a 304 would leave the caller without an icon.
    const std::optional<Fetched> fetched = co_await fetch(address, std::nullopt);
    if (!fetched || fetched->body.isEmpty())
        co_return std::nullopt;
    co_return store(address, file, tagKey, *fetched);
}

std::optional<QString> OrvantaAppIcons::store(const QString& address, const QString& file, const QString& tagKey,
                                              const Fetched& fetched)
{
    // An oversized body is refused here, since fetch() passes on what was read before the cap
    // stopped it. 524288 bytes are accepted, 524289 are not.
    if (fetched.body.size() > kMaxIconBytes) {
        logger_.warning(QStringLiteral("图标过大（%1B），跳过: ").arg(fetched.body.size()) + address);
        return std::nullopt;
    }
    // Written beside and renamed over: a half-written icon would otherwise be taken for a
    // cached one that needs no request ever again.
    QSaveFile out(file);
    // A QSaveFile that is not committed discards its temporary file, so an earlier icon survives a
    // failed write.
    if (!out.open(QIODevice::WriteOnly) || out.write(fetched.body) != fetched.body.size() || !out.commit())
        throw std::runtime_error(("the icon could not be written: " + out.errorString()).toStdString());
    // The first version of a file gets the default mode; later ones keep the file's.
    PrivatePaths::restrictFile(file);
    // The tag follows the file: a new tag beside an old icon would make the server answer that
    // nothing changed.
    if (fetched.etag && !preferences_.setString(tagKey, QString::fromLatin1(*fetched.etag)))
        throw std::runtime_error("the preference store refused the icon's tag");
    resolved_.insert(address, file);
    return file;
}

QCoro::Task<std::optional<OrvantaAppIcons::Fetched>> OrvantaAppIcons::fetch(QString address,
                                                                             std::optional<QByteArray> etag)
{
    CappedHttpGet::Request request;
    request.url = QUrl(address, QUrl::StrictMode);
    if (etag)
        request.headers.append({QByteArrayLiteral("if-none-match"), *etag});
    request.connectTimeout = std::chrono::seconds(8);
    request.responseTimeout = std::chrono::seconds(12);
    request.maxBodyBytes = kMaxIconBytes;
    // A redirect may not lead the request off https or off the maker's hosts.
    request.allowRedirect = [this](const QUrl& target) { return allowed(target); };
    const CappedHttpGet::Response response = co_await CappedHttpGet::get(request, clock_, config_.tls);
    // Only 200 brings an icon; 304, error statuses and the 0 of a network failure all count as no
    // new one.
    if (response.status != 200)
        co_return std::nullopt;
    co_return Fetched{response.body, response.etag};
}

QString OrvantaAppIcons::cacheDir()
{
    if (!cacheDir_)
        cacheDir_ = config_.supportDirectory + QStringLiteral("/app_icons");
    // Checked on each call, because the folder can be deleted while the application runs.
    if (!QFileInfo(*cacheDir_).isDir()) {
        PrivatePaths::ensureFolder(*cacheDir_);
        // The files recorded so far went with the folder.
        resolved_.clear();
    }
    return *cacheDir_;
}

} // namespace tavlimo

#include "orvanta_app_icons.moc"
