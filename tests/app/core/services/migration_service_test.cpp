/*
 * Runs the start-up migrations on a temporary documents folder and an in-memory preference store,
 * then checks files, flags and log lines. A flag per migration records that it is done, which is
 * what makes a later run skip it. Files and preferences live in the fixture, so calling run()
 * twice in one test plays two starts of the app in a row.
 */
#include "app/core/services/migration_service.h"

#include "app/core/platform/preference_store.h"
#include "app/core/utils/path_manager.h"
#include "tests/support/log_capture.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

class Migrations : public ::testing::Test {
protected:
    // Blocks until the coroutine has finished, so results can be checked on the next line. An
    // exception leaving the coroutine would surface here and fail the test.
    void run() { QCoro::waitFor(MigrationService::runMigrations(preferences, paths)); }
    QString doc(const QString& relative) const { return documents + QLatin1Char('/') + relative; }
    void makeFile(const QString& relative, const QByteArray& content = "x")
    {
        QDir().mkpath(QFileInfo(doc(relative)).absolutePath());
        QFile file(doc(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A missing file and an empty one both read as empty, so callers compare with real content.
    QByteArray read(const QString& relative) const
    {
        QFile file(doc(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Must stay first: the two members below take their paths from it, and it removes the folder
    // when destroyed. The documents folder itself is not created here, which the first test relies
    // on.
    QTemporaryDir scratch;
    QString documents = scratch.filePath(QStringLiteral("docs"));
    PathManager paths { documents, scratch.filePath(QStringLiteral("cache")) };
    MemoryPreferenceStore preferences;
};

} // namespace

TEST_F(Migrations, FirstStartWithoutLegacyFolderOnlySetsFlags)
{
    test::LogCapture logs;
    run();
    EXPECT_EQ(preferences.getBool(MigrationService::kReceivedFilesFlag), true);
    EXPECT_EQ(preferences.getBool(MigrationService::kDeviceNameFlag), true);
    EXPECT_EQ(preferences.getBool(MigrationService::kTrustedDeviceFlag), true);
    // Looking for the legacy folder must not create anything on a fresh install.
    EXPECT_FALSE(QFileInfo::exists(documents));
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("All migrations completed successfully")));
    // The flag is set even with no stored list of trusted devices; the log line appears only when
    // there is one, as in the next test.
    EXPECT_FALSE(logs.contains(QStringLiteral("Trusted device v2 migration marked")));
}

TEST_F(Migrations, OldDeviceNameIsRemovedOnce)
{
    preferences.setString(MigrationService::kOldDeviceNameKey, QStringLiteral("Old Mac"));
    preferences.setString(MigrationService::kTrustedDevicesKey, QStringLiteral("[{}]"));
    {
        // The block ends this capture before the second run, so the later checks see only the
        // lines of that run.
        test::LogCapture logs;
        run();
        EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Removing old device name: Old Mac")));
        EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Device name migration completed")));
        EXPECT_TRUE(
            logs.contains(LogLevel::Info, QStringLiteral("Trusted device v2 migration marked (lazy upgrade on load)")));
        EXPECT_FALSE(preferences.contains(MigrationService::kOldDeviceNameKey));
        // Only the flag is set at this point; the stored list stays as it was, since the upgrade
        // is left to its loading.
        EXPECT_EQ(*preferences.getString(MigrationService::kTrustedDevicesKey), QStringLiteral("[{}]"));
    }
    test::LogCapture logs;
    run();
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Device name migration already complete")));
    EXPECT_FALSE(logs.contains(QStringLiteral("Removing old device name")));
}

TEST_F(Migrations, ReceivedFilesMoveOutOfTheLegacyFolderWithoutOverwriting)
{
    makeFile(QStringLiteral("Documents/a.txt"), "legacy a");
    makeFile(QStringLiteral("Documents/photos/p1.jpg"), "photo");
    // The same name on both sides: the current file wins, the legacy one stays where it is, and
    // its folder must therefore be kept.
    makeFile(QStringLiteral("receive_files/a.txt"), "current a");

    test::LogCapture logs;
    run();
    EXPECT_EQ(read(QStringLiteral("receive_files/photos/p1.jpg")), QByteArray("photo"));
    EXPECT_EQ(read(QStringLiteral("receive_files/a.txt")), QByteArray("current a"));
    EXPECT_EQ(read(QStringLiteral("Documents/a.txt")), QByteArray("legacy a"));
    EXPECT_TRUE(QFileInfo(doc(QStringLiteral("Documents"))).isDir());
    // Reads "moved 1, skipped 1". Entries are counted at the top level, so the photos folder is
    // one item.
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("接收文件落点迁移完成：搬移 1 项，跳过 1 项")));
    EXPECT_EQ(preferences.getBool(MigrationService::kReceivedFilesFlag), true);

    // Done once: the skipped entry is not looked at again.
    QFile::remove(doc(QStringLiteral("receive_files/a.txt")));
    run();
    EXPECT_FALSE(QFileInfo::exists(doc(QStringLiteral("receive_files/a.txt"))));
}

TEST_F(Migrations, AnEmptiedLegacyFolderIsDeleted)
{
    makeFile(QStringLiteral("Documents/one.pdf"));
    // A listing that leaves out hidden files would miss this one, and the legacy folder would not
    // end up empty.
    makeFile(QStringLiteral("Documents/.hidden"));
    makeFile(QStringLiteral("Documents/folder/two.txt"));
    test::LogCapture logs;
    run();
    EXPECT_FALSE(QFileInfo::exists(doc(QStringLiteral("Documents"))));
    EXPECT_TRUE(QFileInfo::exists(doc(QStringLiteral("receive_files/one.pdf"))));
    EXPECT_TRUE(QFileInfo::exists(doc(QStringLiteral("receive_files/.hidden"))));
    EXPECT_TRUE(QFileInfo::exists(doc(QStringLiteral("receive_files/folder/two.txt"))));
    EXPECT_TRUE(logs.contains(QStringLiteral("搬移 3 项，跳过 0 项")));
}

TEST_F(Migrations, AFailedMoveIsRetriedAtTheNextStart)
{
    makeFile(QStringLiteral("Documents/a.txt"));
    // The received folder cannot be created: a file stands in its place.
    makeFile(QStringLiteral("receive_files"));
    test::LogCapture logs;
    run();
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("接收文件落点迁移失败（下次启动重试）: ")));
    // Without the flag the next start tries again. The failure stays inside this one migration, so
    // the others still run and the closing line is logged.
    EXPECT_FALSE(preferences.contains(MigrationService::kReceivedFilesFlag));
    EXPECT_TRUE(logs.contains(QStringLiteral("All migrations completed successfully")));

    QFile::remove(doc(QStringLiteral("receive_files")));
    run();
    EXPECT_TRUE(QFileInfo::exists(doc(QStringLiteral("receive_files/a.txt"))));
    EXPECT_EQ(preferences.getBool(MigrationService::kReceivedFilesFlag), true);
}

TEST_F(Migrations, AStoreThatCannotWriteStopsTheRest)
{
    // Here the flags themselves cannot be stored. Unlike a failed move this ends the whole run,
    // yet run() returns normally because the error goes to the log.
    preferences.failWrites = true;
    test::LogCapture logs;
    run();
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Migration failed: ")));
    EXPECT_FALSE(logs.contains(QStringLiteral("All migrations completed successfully")));
}
