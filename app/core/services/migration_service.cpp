/*
 * Runs three upgrades in a fixed order on the preference store and the received-files folder, each
 * skipped once its own flag is stored. A flag is written only after the work it stands for, so an
 * upgrade that broke off runs again next time. Most failures travel as exceptions: setFlag turns a
 * refused write into one, and runMigrations is where those not handled further in end. The folder
 * move handles its own, since it is the one step that can stop half-way.
 */
#include "app/core/services/migration_service.h"

#include "app/core/platform/preference_store.h"
#include "app/core/utils/async.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/path_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tavlimo {

const Logger& MigrationService::logger()
{
    static const Logger instance(QStringLiteral("MigrationService"));
    return instance;
}

QCoro::Task<> MigrationService::runMigrations()
{
    co_await runMigrations(PreferenceStore::instance(), PathManager::instance());
}

// Both references are kept across a suspension, so the store and the path manager must outlive the
// returned task.
QCoro::Task<> MigrationService::runMigrations(PreferenceStore& preferences, PathManager& paths)
{
    try {
        migrateDeviceNames(preferences);
        migrateTrustedDevicesV2(preferences);
        co_await migrateReceivedFilesLocation(preferences, paths);
        logger().info(QStringLiteral("All migrations completed successfully"));
    } catch (...) {
        logger().severe(QStringLiteral("Migration failed: ") + describeException(std::current_exception()));
    }
}

void MigrationService::setFlag(PreferenceStore& preferences, const QString& key)
{
    // A refused write becomes an exception, so no caller can take an unrecorded upgrade for a
    // finished one.
    if (!preferences.setBool(key, true))
        throw std::runtime_error("cannot store " + key.toStdString());
}

void MigrationService::migrateDeviceNames(PreferenceStore& preferences)
{
    if (preferences.getBool(kDeviceNameFlag).value_or(false)) {
        logger().info(QStringLiteral("Device name migration already complete"));
        return;
    }
    if (const auto oldName = preferences.getString(kOldDeviceNameKey)) {
        logger().info(QStringLiteral("Removing old device name: ") + *oldName);
        // Throwing here skips the flag below, so the next run tries the removal again. It also
        // leaves runMigrations' try block, so the two later upgrades do not run this time.
        if (!preferences.remove(kOldDeviceNameKey))
            throw std::runtime_error("cannot remove " + kOldDeviceNameKey.toStdString());
    }
    setFlag(preferences, kDeviceNameFlag);
    logger().info(QStringLiteral("Device name migration completed"));
}

void MigrationService::migrateTrustedDevicesV2(PreferenceStore& preferences)
{
    if (preferences.getBool(kTrustedDeviceFlag).value_or(false))
        return;
    const auto stored = preferences.getString(kTrustedDevicesKey);
    if (!stored || stored->isEmpty()) {
        setFlag(preferences, kTrustedDeviceFlag);
        return;
    }
    // Older records are upgraded when the trusted-device store loads them; this only notes it.
    try {
        // A failed write here is only a warning, and the flag stays unset. The exception goes no
        // further, so the folder move still runs.
        setFlag(preferences, kTrustedDeviceFlag);
        logger().info(QStringLiteral("Trusted device v2 migration marked (lazy upgrade on load)"));
    } catch (const std::exception& error) {
        logger().warning(
            QStringLiteral("Trusted device v2 migration skipped: ") + QString::fromStdString(error.what()));
    }
}

QCoro::Task<> MigrationService::migrateReceivedFilesLocation(PreferenceStore& preferences, PathManager& paths)
{
    if (preferences.getBool(kReceivedFilesFlag).value_or(false))
        co_return;
    try {
        const QString documents = co_await paths.getAppDirectory();
        const QString legacy = documents + QDir::separator() + PathManager::kLegacyReceivedFolderName;
        const QString target = documents + QDir::separator() + PathManager::kReceivedFolderName;
        // With no legacy folder there is nothing to move. This is also how a run ends that moved
        // everything and removed the folder but could not store the flag: the next one arrives
        // here and only sets it.
        if (!QFileInfo(legacy).isDir()) {
            setFlag(preferences, kReceivedFilesFlag);
            co_return;
        }
        PathManager::ensureFolder(target);

        int moved = 0;
        int skipped = 0;
        // Hidden and System bring in dot files and dangling links. The emptiness test below uses
        // the same filters, so it sees whatever this listing can see.
        const QFileInfoList entries
            = QDir(legacy).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& entry : entries) {
            const QString name = entry.fileName();
            const QString destination = target + QDir::separator() + name;
            const QFileInfo existing(destination);
            // exists() follows links and is false for a dangling one, hence the second test.
            // Without it the rename could replace that link.
            if (existing.exists() || existing.isSymLink()) {
                ++skipped;
                continue;
            }
            // A plain rename: a move across file systems would copy, and a copy that fails
            // half-way leaves two partial sets of files.
            if (std::rename(QFile::encodeName(entry.filePath()).constData(), QFile::encodeName(destination).constData())
                == 0) {
                ++moved;
            } else {
                logger().warning(QStringLiteral("接收文件迁移：跳过 %1（%2）")
                                     .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
                ++skipped;
            }
        }
        // Skipped entries keep the old folder alive: of 5 entries with 2 skipped, those 2 stay
        // where they were and the folder is not removed.
        if (QDir(legacy).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            QDir().rmdir(legacy);
        logger().info(QStringLiteral("接收文件落点迁移完成：搬移 %1 项，跳过 %2 项").arg(moved).arg(skipped));
        // Skipped entries do not hold the flag back, so later runs leave them in the old folder.
        setFlag(preferences, kReceivedFilesFlag);
    } catch (...) {
        logger().severe(
            QStringLiteral("接收文件落点迁移失败（下次启动重试）: ") + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
