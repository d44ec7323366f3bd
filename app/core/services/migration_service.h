#pragma once

#include <QString>

#include <QCoroTask>

namespace tavlimo {

class Logger;
class PathManager;
class PreferenceStore;

// One-shot upgrades of data that older versions stored, run at every start; each is guarded by
// a flag in the preference store so that it does its work once per installation.
class MigrationService {
public:
    static inline const QString kDeviceNameFlag = QStringLiteral("migration_device_name_v1");
    static inline const QString kOldDeviceNameKey = QStringLiteral("device_name");
    static inline const QString kTrustedDeviceFlag = QStringLiteral("migration_trusted_device_v2");
    static inline const QString kTrustedDevicesKey = QStringLiteral("tavlimo_trusted_devices");
    static inline const QString kReceivedFilesFlag = QStringLiteral("migration_received_files_location_v1");

    // Never raises: a failing migration is logged and stops the ones after it.
    static QCoro::Task<> runMigrations();
    static QCoro::Task<> runMigrations(PreferenceStore& preferences, PathManager& paths);

private:
    static const Logger& logger();
    static void migrateDeviceNames(PreferenceStore& preferences);
    static void migrateTrustedDevicesV2(PreferenceStore& preferences);
    static QCoro::Task<> migrateReceivedFilesLocation(PreferenceStore& preferences, PathManager& paths);
    static void setFlag(PreferenceStore& preferences, const QString& key);
};

} // namespace tavlimo
