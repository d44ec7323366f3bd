/*
 * Drives PathManager on real folders: creation by init, the per-transfer send folders and the
 * private temporary base. Each test builds its own Folders, whose base paths do not exist yet, so
 * whatever appears under them was made by the calls under test. Modes are read back from the disk,
 * and the asynchronous calls are run to their end with QCoro::waitFor.
 */
#include "app/core/utils/path_manager.h"

#include "app/core/utils/argument_error.h"
#include "tests/support/file_content.h"
#include "tests/support/wait_for_failure.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tavlimo;

namespace {

using test::fileMode;

// The order of the members matters: both paths are built from scratch, and paths from both of
// them. The temporary base lies two levels below scratch, so its parent has to be made on the way.
struct Folders {
    QTemporaryDir scratch;
    QString documents = scratch.filePath(QStringLiteral("docs"));
    QString temporary = scratch.filePath(QStringLiteral("cache/tavlimo"));
    PathManager paths { documents, temporary };
};

} // namespace

TEST(PathManager, InitCreatesTheFoldersOnce)
{
    Folders f;
    EXPECT_FALSE(f.paths.isInitialised());
    QCoro::waitFor(f.paths.init());
    EXPECT_TRUE(f.paths.isInitialised());
    EXPECT_TRUE(QFileInfo(f.documents + QStringLiteral("/send_files")).isDir());
    EXPECT_TRUE(QFileInfo(f.documents + QStringLiteral("/receive_files")).isDir());
    EXPECT_TRUE(QFileInfo(f.temporary + QStringLiteral("/Temp")).isDir());
    EXPECT_EQ(fileMode(f.temporary), 0700u);
    EXPECT_EQ(fileMode(f.temporary + QStringLiteral("/Temp")), 0700u);
    EXPECT_EQ(fileMode(QFileInfo(f.temporary).absolutePath()), 0700u) << "a folder made on the way is private too";

    // A second init does nothing, even when the folders went away.
    QDir(f.documents).removeRecursively();
    QCoro::waitFor(f.paths.init());
    EXPECT_FALSE(QFileInfo::exists(f.documents));

    // The documents folder was removed above, so this call has to make send_files again together
    // with the folder of the transfer.
    const QString dir = f.paths.getSendFileDir(QStringLiteral("abc-123"));
    EXPECT_EQ(dir, f.documents + QStringLiteral("/send_files/abc-123"));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(QCoro::waitFor(f.paths.receivedFilesDirectory()), f.documents + QStringLiteral("/receive_files"));
    EXPECT_TRUE(QFileInfo(f.documents + QStringLiteral("/receive_files")).isDir());
    EXPECT_EQ(QCoro::waitFor(f.paths.sentFilesDirectory()), f.documents + QStringLiteral("/send_files"));
    EXPECT_EQ(QCoro::waitFor(f.paths.getAppDirectory()), f.documents);
}

TEST(PathManager, SendFoldersNeedAPlainTransferIdAndInit)
{
    Folders f;
    // The id is well formed, so the exception can only come from the missing init.
    EXPECT_THROW(f.paths.getSendFileDir(QStringLiteral("ok")), std::logic_error);
    QCoro::waitFor(f.paths.init());
    for (const QString& id :
        { QString(), QStringLiteral("../x"), QStringLiteral("a.b"), QStringLiteral("a/b"), QStringLiteral("..") }) {
        try {
            // An accepted id is reported without leaving the loop, so the other ids are still
            // tried.
            f.paths.getSendFileDir(id);
            ADD_FAILURE() << "accepted " << id.toStdString();
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), QStringLiteral("transferId"));
            EXPECT_EQ(error.message(), QStringLiteral("形状非法，不能用作目录名"));
            EXPECT_EQ(error.value(), id);
        }
    }
    // "a/b" would have left a folder here, while "../x" would have ended up beside send_files,
    // which the next check covers.
    EXPECT_EQ(QDir(f.documents + QStringLiteral("/send_files")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList());
    EXPECT_FALSE(QFileInfo::exists(f.documents + QStringLiteral("/x")));
}

TEST(PathManager, TheTemporaryBaseMustBePrivateToThisUser)
{
    Folders f;
    // The base exists before PathManager sees it and is open to everyone; asking for it must
    // tighten the mode from 0777 to 0700, even without init.
    ASSERT_TRUE(QDir().mkpath(f.temporary));
    ::chmod(QFile::encodeName(f.temporary).constData(), 0777);
    EXPECT_EQ(f.paths.temporaryDirectory(), f.temporary);
    EXPECT_EQ(fileMode(f.temporary), 0700u);

    // A link planted where the base should be is refused, not followed.
    Folders planted;
    const QString elsewhere = planted.scratch.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Only the parent is made: the link itself has to take the place of the base.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(planted.temporary).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere, planted.temporary));
    EXPECT_THROW(planted.paths.temporaryDirectory(), std::runtime_error);
    EXPECT_TRUE(test::waitForFailure(planted.paths.init()) != nullptr);
    EXPECT_FALSE(planted.paths.isInitialised());
    // Had init gone through the link, its Temp folder would now be in the link's target.
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/Temp")));

    // A failed init is tried again by the next call.
    QFile::remove(planted.temporary);
    // Removing the path deleted the link and not its target, so init now finds the place free.
    QCoro::waitFor(planted.paths.init());
    EXPECT_TRUE(planted.paths.isInitialised());
}
