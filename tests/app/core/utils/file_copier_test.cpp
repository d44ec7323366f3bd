// The copy into the send folder at the disk's speed: exact bytes whatever the size, by the kernel
// or (between two file systems) through the buffer, in steps, stopped by its flag, and the
// system's reason when a file cannot be opened.

#include "app/core/utils/file_copier.h"
#include "tests/support/file_content.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;

namespace {

constexpr qint64 kBlock = FileCopier::kBlockSize;
const std::atomic<bool> kGoOn{false};

qint64 copyAll(const QString& source, const QString& target, qint64 total)
{
    FileCopier copier(source, target, total);
    copier.copyUntil(total, kGoOn);
    copier.finish();
    return copier.copiedBytes();
}

} // namespace

TEST(FileCopier, CopiesExactlyTheRequestedBytesWhateverTheSize)
{
    QTemporaryDir folder;
    for (const qint64 size : {qint64(0), qint64(1), kBlock - 1, kBlock, 3 * kBlock + 17}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = test::randomBytes(size);
        const QString source = test::writeFile(folder.filePath(QStringLiteral("source.bin")), bytes);
        const QString target = folder.filePath(QStringLiteral("target.bin"));
        test::writeFile(target, QByteArray(4 * kBlock, 'x')); // a longer file there is replaced
        EXPECT_EQ(copyAll(source, target, size), size);
        EXPECT_EQ(test::fileContent(target), bytes);
    }
}

TEST(FileCopier, StepsEndWhereAsked_AndASourceThatEndsEarlyEndsTheCopy)
{
    QTemporaryDir folder;
    const QByteArray bytes = test::randomBytes(2 * kBlock + 5);
    const QString source = test::writeFile(folder.filePath(QStringLiteral("source.bin")), bytes);
    const QString target = folder.filePath(QStringLiteral("target.bin"));
    // The total announced is more than the file holds, as when the file shrank meanwhile.
    FileCopier copier(source, target, 3 * kBlock);
    EXPECT_EQ(copier.copyUntil(kBlock / 2, kGoOn), kBlock / 2);
    EXPECT_FALSE(copier.isDone());
    EXPECT_EQ(copier.copyUntil(kBlock / 2 + kBlock, kGoOn), kBlock / 2 + kBlock);
    EXPECT_EQ(copier.copyUntil(10 * kBlock, kGoOn), bytes.size());
    EXPECT_TRUE(copier.isDone());
    copier.finish();
    EXPECT_EQ(test::fileContent(target), bytes);
}

TEST(FileCopier, BetweenTwoFileSystemsTheBytesGoThroughTheBuffer)
{
    // Memory-backed /dev/shm and the disk are two file systems of different kinds, which the
    // kernel does not copy between by itself.
    QTemporaryDir memory(QStringLiteral("/dev/shm/file-copier-XXXXXX"));
    if (!memory.isValid())
        GTEST_SKIP() << "no /dev/shm";
    QTemporaryDir disk;
    const QByteArray bytes = test::randomBytes(2 * kBlock + 3);
    const QString source = test::writeFile(memory.filePath(QStringLiteral("source.bin")), bytes);
    const QString target = disk.filePath(QStringLiteral("target.bin"));
    EXPECT_EQ(copyAll(source, target, bytes.size()), bytes.size());
    EXPECT_EQ(test::fileContent(target), bytes);
}

TEST(FileCopier, AStopFlagEndsTheCopyBeforeItsNextBlock)
{
    QTemporaryDir folder;
    const QString source = test::writeFile(folder.filePath(QStringLiteral("source.bin")), test::randomBytes(3 * kBlock));
    FileCopier copier(source, folder.filePath(QStringLiteral("target.bin")), 3 * kBlock);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(copier.copyUntil(3 * kBlock, stop), 0);
    EXPECT_FALSE(copier.isDone());
}

TEST(FileCopier, AFileThatCannotBeOpenedRaisesWithTheSystemsReason)
{
    QTemporaryDir folder;
    const QString source = test::writeFile(folder.filePath(QStringLiteral("source.bin")), "bytes");
    try {
        FileCopier(folder.filePath(QStringLiteral("missing.bin")), folder.filePath(QStringLiteral("t.bin")), 5);
        FAIL() << "a missing source was opened";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos) << error.what();
    }
    EXPECT_THROW(FileCopier(source, folder.filePath(QStringLiteral("no/such/folder/t.bin")), 5), std::runtime_error);
}
