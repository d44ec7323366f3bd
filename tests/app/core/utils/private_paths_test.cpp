/*
 * Checks the modes that PrivatePaths leaves on real files and folders. One test covers
 * ensureFolder, which makes a single path private, and the other restrictTree, which goes through
 * a whole tree. Both set wide modes first, so that a private mode afterwards must come from the
 * call.
 */
#include "app/core/utils/private_paths.h"

#include "tests/support/file_content.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tavlimo;

namespace {

using test::fileMode;

// The mode is set by chmod after the file exists because the umask cuts the mode given at
// creation: with a umask of 022, 0664 would become 0644.
void create(const QString& path, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

} // namespace

TEST(PrivatePaths, FoldersMadeOnTheWayArePrivateAndThoseThereKeepTheirModes)
{
    // QTemporaryDir makes its folder private, so it is widened to 0755 first; otherwise the later
    // check could not tell whether ensureFolder had touched it.
    QTemporaryDir scratch;
    ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
    const QString deep = scratch.filePath(QStringLiteral("a/b/c"));
    PrivatePaths::ensureFolder(deep);
    for (const QString& folder : {scratch.filePath(QStringLiteral("a")), scratch.filePath(QStringLiteral("a/b")), deep})
        EXPECT_EQ(fileMode(folder), 0700u) << folder.toStdString();
    EXPECT_EQ(fileMode(scratch.path()), 0755u) << "a folder that was there is not this one's to change";

    const QString open = scratch.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(open));
    ::chmod(QFile::encodeName(open).constData(), 0775);
    PrivatePaths::ensureFolder(open);
    // The folder that is asked for is tightened even if it was there before, unlike the folders
    // above it.
    EXPECT_EQ(fileMode(open), 0700u);

    // Neither a file nor a link is taken for the folder.
    create(scratch.filePath(QStringLiteral("file")), 0644);
    EXPECT_THROW(PrivatePaths::ensureFolder(scratch.filePath(QStringLiteral("file"))), std::runtime_error);
    ASSERT_TRUE(QFile::link(open, scratch.filePath(QStringLiteral("link"))));
    EXPECT_THROW(PrivatePaths::ensureFolder(scratch.filePath(QStringLiteral("link"))), std::runtime_error);
}

TEST(PrivatePaths, ATreeBecomesPrivateWithoutFollowingItsLinks)
{
    QTemporaryDir scratch;
    const QString root = scratch.filePath(QStringLiteral("Tavlimo"));
    const QString outside = scratch.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/clipboard/scope")));
    ASSERT_TRUE(QDir().mkpath(outside));
    ::chmod(QFile::encodeName(root).constData(), 0755);
    ::chmod(QFile::encodeName(root + QStringLiteral("/clipboard")).constData(), 0755);
    create(root + QStringLiteral("/clipboard/scope/records.sqlite"), 0644);
    create(root + QStringLiteral("/clipboard/scope/records.sqlite-wal"), 0664);
    create(outside + QStringLiteral("/theirs"), 0644);
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/folder-link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/theirs"), root + QStringLiteral("/file-link")));

    PrivatePaths::restrictTree(root);
    EXPECT_EQ(fileMode(root), 0700u);
    EXPECT_EQ(fileMode(root + QStringLiteral("/clipboard")), 0700u);
    // Files end at 0600 and folders at 0700, since a folder needs the execute bit to be entered.
    EXPECT_EQ(fileMode(root + QStringLiteral("/clipboard/scope/records.sqlite")), 0600u);
    EXPECT_EQ(fileMode(root + QStringLiteral("/clipboard/scope/records.sqlite-wal")), 0600u);
    // Both links lead to this file, one directly and one through its folder, so following either
    // would have changed its mode.
    EXPECT_EQ(fileMode(outside + QStringLiteral("/theirs")), 0644u);
    // The umask decides the mode that outside was made with, so the test only rules out the
    // private one.
    EXPECT_NE(fileMode(outside), 0700u);
}
