/*
 * Brings the application's data and cache folders into the current layout and restricts access to
 * them. settle takes the two locations in turn: legacyFolderOf works out the former path, moveInto
 * empties it into the present one, and PrivatePaths::restrictTree then goes over the result. The
 * paths depend on the application name, so that name must be set before settle runs.
 */
#include "app/core/utils/application_folders.h"

#include "app/core/utils/logger.h"
#include "app/core/utils/private_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger logger(QStringLiteral("ApplicationFolders"));
    return logger;
}

// A link to a folder does not count as a folder here, so a merge never descends through one into
// files kept elsewhere.
bool isPlainFolder(const QFileInfo& entry) { return entry.isDir() && !entry.isSymLink(); }

// The folder an older version used for `location`, or empty when it is this version's own.
QString legacyFolderOf(QStandardPaths::StandardLocation generic, QStandardPaths::StandardLocation own)
{
    const QString legacy = QStandardPaths::writableLocation(generic) + u'/' + ApplicationFolders::kLegacyOrganisation
                           + u'/' + QCoreApplication::applicationName();
    return QDir::cleanPath(legacy) == QDir::cleanPath(QStandardPaths::writableLocation(own)) ? QString() : legacy;
}

} // namespace

void ApplicationFolders::moveInto(const QString& legacy, const QString& folder)
{
    if (!isPlainFolder(QFileInfo(legacy)))
        return;
    PrivatePaths::ensureFolder(folder);
    // Hidden and system entries are listed too, since one left behind would keep the folder from
    // being removed below.
    const QFileInfoList entries =
        QDir(legacy).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString target = folder + u'/' + entry.fileName();
        const QFileInfo existing(target);
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well;
        // otherwise such a link would pass for a free name.
        if (!existing.exists() && !existing.isSymLink()) {
            if (!QDir().rename(entry.filePath(), target))
                throw std::runtime_error("cannot move " + entry.filePath().toStdString() + " to " + target.toStdString());
        } else if (isPlainFolder(entry) && isPlainFolder(existing)) {
            moveInto(entry.filePath(), target);
        }
    }
    // Only an emptied folder goes: what both held stays for the user to find.
    QDir().rmdir(legacy);
}

void ApplicationFolders::settle()
{
    const std::pair<QStandardPaths::StandardLocation, QStandardPaths::StandardLocation> locations[] = {
        {QStandardPaths::GenericDataLocation, QStandardPaths::AppDataLocation},
        {QStandardPaths::GenericCacheLocation, QStandardPaths::CacheLocation},
    };
    for (const auto& [generic, own] : locations) {
        const QString folder = QStandardPaths::writableLocation(own);
        // Each location has its own try, so a failure with the data folder still lets the cache
        // folder be handled.
        try {
            if (const QString legacy = legacyFolderOf(generic, own); !legacy.isEmpty() && QFileInfo::exists(legacy)) {
                moveInto(legacy, folder);
                logger().info(QStringLiteral("旧版本的目录已迁移: ") + legacy + QStringLiteral(" → ") + folder);
            }
            PrivatePaths::restrictTree(folder);
        } catch (const std::exception& error) {
            logger().warning(QStringLiteral("应用目录整理失败: ") + folder, QString::fromUtf8(error.what()));
        }
    }
}

} // namespace tavlimo
