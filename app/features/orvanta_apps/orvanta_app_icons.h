#pragma once

#include "app/core/utils/logger.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tavlimo {

class Clock;
class PreferenceStore;

// The icons of directory entries that ship without one: downloaded once from the maker's
// hosts over https, kept as files under the application's support folder and revalidated with
// their entity tag. Callers asking for one address at the same time share one download.
class OrvantaAppIcons {
public:
    static constexpr qint64 kMaxIconBytes = 524'288;
    static inline const QString kTagKeyPrefix = QStringLiteral("app_icon_etag_");

    struct Config {
        // The folder the "app_icons" cache folder is made in.
        QString supportDirectory;
        // Hosts equal to it or below it (after a dot) may serve icons.
        QString trustedDomain;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    };

    OrvantaAppIcons(PreferenceStore& preferences, Clock& clock, Config config);
    ~OrvantaAppIcons();

    static OrvantaAppIcons& instance();

    // The cached file's path, or nothing (refused address, download failure, too large).
    QCoro::Task<std::optional<QString>> ensureCached(QString address);
    // What an earlier ensureCached found, without touching the disk or the network.
    std::optional<QString> cachedFile(const QString& address) const;

    // The first 32 hex digits of the SHA-256 of the address, with ".png".
    static QString fileNameFor(const QString& address);
    static bool isTrustedHost(const QString& host, const QString& domain);

private:
    class Pending;
    struct Fetched {
        QByteArray body;
        std::optional<QByteArray> etag;
    };

    QCoro::Task<> drive(std::shared_ptr<Pending> pending, QString address);
    QCoro::Task<std::optional<QString>> download(QString address);
    QCoro::Task<std::optional<QString>> downloadInto(QString address);
    QCoro::Task<std::optional<Fetched>> fetch(QString address, std::optional<QByteArray> etag);
    std::optional<QString> store(const QString& address, const QString& file, const QString& tagKey,
                                 const Fetched& fetched);
    QString cacheDir();
    bool allowed(const QUrl& url) const;

    PreferenceStore& preferences_;
    Clock& clock_;
    Config config_;
    QHash<QString, QString> resolved_;
    QHash<QString, std::shared_ptr<Pending>> inflight_;
    std::optional<QString> cacheDir_;
    Logger logger_{QStringLiteral("OrvantaAppIcons")};
};

} // namespace tavlimo
