// One transfer's job: chunk writes into the preallocated partial file with their range and
// length checks, speed samples and the remaining time, cancellation.

#include "app/core/services/file_service/file_transfer_job_factory.h"
#include "app/core/utils/async.h"
#include "tests/support/file_content.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_for_failure.h"

#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace tavlimo;

namespace {

// With a 10-byte file this puts the chunks at offsets 0, 4 and 8 and leaves 2 bytes for the last
// one, so the short final chunk is exercised by the default job.
constexpr qint64 kChunk = 4;

// Each test gets its own folder and its own clock. The jobs are locals of the test bodies, so they
// are gone before the clock they were given and the folder holding their partial file.
struct Job : ::testing::Test {
    // A receive of 10 bytes in chunks of 4: lengths 4, 4 and 2.
    std::shared_ptr<FileTransferJob> receive(qint64 size = 10, qint64 chunkSize = kChunk)
    {
        FileTransferJob::Description announced;
        announced.transferId = QStringLiteral("t");
        announced.fileName = QStringLiteral("f");
        announced.fileSize = size;
        announced.chunkSize = chunkSize;
        // The count must agree with size and chunk size, since the range check relies on it: 10
        // bytes by 4 give 3 chunks, 12000 by 1000 give 12.
        announced.totalChunks = ChunkGeometry::chunkCount(size, chunkSize);
        announced.senderDeviceId = QStringLiteral("sender");
        return FileTransferJobFactory::createReceiveJob(std::move(announced), NoFollowFolder::openRoot(folder.path()),
                                                        QStringLiteral("f.partial"), clock);
    }
    // Waits for the write to end and turns its exception into text. No value means the chunk was
    // accepted, so EXPECT_FALSE on the result reads as "written" and EXPECT_TRUE as "refused".
    std::optional<std::string> writeError(FileTransferJob& job, qint64 index, const QByteArray& bytes)
    {
        const std::exception_ptr failure = test::waitForFailure(job.writeChunk(FileChunk{index, bytes, QStringLiteral("t")}));
        if (!failure)
            return std::nullopt;
        return describeException(failure).toStdString();
    }
    QByteArray partial() const { return test::fileContent(folder.filePath(QStringLiteral("f.partial"))); }

    test::VirtualClock clock;
    QTemporaryDir folder;
};

} // namespace

TEST_F(Job, WritesEachChunkAtItsPlaceInTheFullSizeFile)
{
    auto job = receive();
    EXPECT_EQ(partial(), QByteArray(10, '\0'));
    // The last chunk comes first and lands at offset 2 * 4 = 8, which works without the earlier
    // bytes because the file already has its full length.
    EXPECT_FALSE(writeError(*job, 2, "zz"));
    EXPECT_FALSE(writeError(*job, 0, "aaaa"));
    // A repeated chunk is accepted but counted once: three writes so far, two received indexes.
    EXPECT_FALSE(writeError(*job, 0, "aaaa"));
    EXPECT_EQ(job->receivedChunks().size(), 2);
    EXPECT_EQ(job->getMissingChunks(), QList<qint64>{1});
    EXPECT_FALSE(writeError(*job, 1, "bbbb"));
    job->close();
    EXPECT_EQ(partial(), QByteArray("aaaabbbbzz"));
    EXPECT_EQ(job->receiveProgress(), 1.0);
    // A closed job refuses even a chunk it already holds, with an error rather than a silent
    // success.
    EXPECT_EQ(writeError(*job, 1, "bbbb"), "文件已关闭");
}

// Writes elsewhere (workers) go to places taken here: chunks of one job written together, in any
// order, each land at their place, also when the job closed its file meanwhile; until each has
// ended the job knows writes are under way.
TEST_F(Job, ChunksWrittenOnWorkersEachLandAtTheirPlace)
{
    constexpr qint64 kMiB = 1024 * 1024;
    // Seven chunks: six of 1 MiB and a last one of 3 bytes.
    constexpr qint64 size = 6 * kMiB + 3;
    auto job = receive(size, kMiB);
    QByteArray expected(size, Qt::Uninitialized);
    // The pattern repeats every 253 bytes, and 1 MiB is not a multiple of that (remainder 144), so
    // every chunk starts at a different point of the pattern. A chunk written at another's place
    // therefore shows up in the comparison.
    for (qint64 i = 0; i < size; ++i)
        expected[i] = char(i * 7 % 253);
    std::vector<std::shared_ptr<ChunkPlace>> places;
    // Places are taken from the last index down, so places[0] is the 3-byte chunk. Taking a place
    // is enough to count as a write under way; no byte has been written yet.
    for (qint64 index = job->totalChunks() - 1; index >= 0; --index)
        places.push_back(std::make_shared<ChunkPlace>(job->placeOf(index)));
    EXPECT_TRUE(job->hasWritesUnderWay());
    job->close();
    std::vector<QFuture<QString>> writes;
    // The lambda holds its own shared pointer and its own copy of the bytes, so neither depends on
    // this loop's variables when the worker gets to run. For index 6 the slice starts at 6 MiB and
    // is 3 bytes long.
    for (const auto& place : places)
        writes.push_back(runInWorker([place, bytes = expected.mid(place->index() * kMiB, place->length())] {
            return place->write(bytes);
        }));
    for (size_t i = 0; i < places.size(); ++i) {
        // The worker only writes. Its result is handed to the job here, on the test's thread, and
        // only then does the chunk count as received.
        writes[i].waitForFinished();
        EXPECT_NO_THROW(job->writeEnded(places[i]->index(), writes[i].result()));
    }
    EXPECT_FALSE(job->hasWritesUnderWay());
    EXPECT_TRUE(job->getMissingChunks().isEmpty());
    places.clear();
    EXPECT_EQ(partial(), expected) << "a write under way when the job closed still lands";

    // A place whose bytes never came is given up; a write that failed counts the chunk failed.
    auto other = receive();
    other->placeOf(0);
    EXPECT_TRUE(other->hasWritesUnderWay());
    other->writeAbandoned();
    EXPECT_FALSE(other->hasWritesUnderWay());
    // The error text from a write makes writeEnded throw, but the chunk is recorded as failed
    // first, so the bookkeeping holds even when the caller sees an exception.
    other->placeOf(1);
    EXPECT_THROW(other->writeEnded(1, QStringLiteral("No space left on device")), std::runtime_error);
    EXPECT_TRUE(other->failedChunks().contains(1));
    EXPECT_FALSE(other->isChunkReceived(1));
}

TEST_F(Job, RefusesChunksOutsideTheFileOrOfTheWrongLength)
{
    struct Case {
        const char* name;
        qint64 index;
        QByteArray bytes;
    };
    // Valid here are indexes 0 to 2 with lengths 4, 4 and 2. Each case breaks one of these rules;
    // three bytes for index 2, for example, would end at 8 + 3 = 11, past the 10-byte file.
    const std::vector<Case> cases{
        {"index equal to the count", 3, "xx"},
        {"negative index", -1, "xxxx"},
        {"a short chunk that is not the last", 0, "xxx"},
        {"a long chunk", 1, "xxxxx"},
        {"a last chunk one byte longer than the rest", 2, "xxx"},
        {"an empty last chunk", 2, ""},
    };
    // One job serves all cases, so the checks also show that a refused chunk leaves no trace for
    // the next one.
    auto job = receive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(writeError(*job, c.index, c.bytes));
        EXPECT_TRUE(job->receivedChunks().isEmpty());
    }
    EXPECT_EQ(writeError(*job, 3, "xx"), "无效的块索引: 3, 总块数: 3");
    EXPECT_EQ(partial(), QByteArray(10, '\0')) << "nothing was written";
}

TEST_F(Job, AveragesTheLastTenSpeedSamplesAndNeverGoesBelowZeroRemaining)
{
    auto job = receive(12000, 1000);
    // The first sample is 10 000 B/s, the next eleven 1 000 B/s.
    clock.advance(Clock::Duration(100));
    // 1000 bytes in 100 ms make 10000 B/s.
    job->markChunkReceived(0);
    job->updateSpeed();
    EXPECT_DOUBLE_EQ(job->currentSpeed(), 10000);
    // Ten more samples make eleven, so the fast first one drops out of the window of ten. Were it
    // still counted, the average would be (10000 + 10 * 1000) / 11, about 1818. One chunk of 1000
    // bytes is left, hence 1.0 second.
    for (qint64 index = 1; index < 11; ++index) {
        clock.advance(Clock::Duration(1000));
        job->markChunkReceived(index);
        job->updateSpeed();
    }
    EXPECT_DOUBLE_EQ(job->averageSpeed(), 1000);
    EXPECT_DOUBLE_EQ(job->remainingTime(), 1.0);

    // Too soon, or nothing new: no sample.
    clock.advance(Clock::Duration(50));
    // Counting this chunk would give 1000 bytes in 50 ms, or 20000 B/s, so the unchanged 1000
    // shows that the sample was skipped. The chunk itself still counts, which brings the remaining
    // time to zero.
    job->markChunkReceived(11);
    job->updateSpeed();
    EXPECT_DOUBLE_EQ(job->currentSpeed(), 1000);
    EXPECT_DOUBLE_EQ(job->remainingTime(), 0.0);
}

TEST_F(Job, CancelKeepsWhatWasReceived)
{
    auto job = receive();
    EXPECT_FALSE(writeError(*job, 0, "aaaa"));
    // The sets are filled by hand so that cancel has a waiting and a travelling chunk to clear
    // without a running transfer.
    job->pendingChunks().insert(1);
    job->inFlightChunks().insert(2);
    job->cancel();
    EXPECT_EQ(job->status(), FileMessageStatus::cancelled);
    EXPECT_TRUE(job->pendingChunks().isEmpty());
    EXPECT_TRUE(job->inFlightChunks().isEmpty());
    EXPECT_EQ(job->receivedChunks().toList(), QList<qint64>{0});
}

TEST(JobFactory, TakesASendsGeometryFromTheCopiedFile)
{
    test::VirtualClock clock;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("copy.bin"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    // 5 * 1048576 + 1 bytes. Two chunks result for any chunk size from 2621441 to 5242880 bytes,
    // so changing the factory's size beyond that range means changing this number too.
    file.resize(5242881);
    file.close();
    const auto job = FileTransferJobFactory::createSendJob(QStringLiteral("peer"), path, QStringLiteral("t"), clock);
    EXPECT_EQ(job->totalChunks(), 2);
    EXPECT_EQ(job->fileName(), QStringLiteral("copy.bin"));
    EXPECT_TRUE(job->isSend());

    // An empty file and a missing one are told apart by exception type. std::invalid_argument does
    // not derive from std::runtime_error, so neither check can pass on the other's failure.
    QFile::resize(path, 0);
    EXPECT_THROW(FileTransferJobFactory::createSendJob(QStringLiteral("peer"), path, QStringLiteral("t"), clock),
                 std::invalid_argument);
    EXPECT_THROW(FileTransferJobFactory::createSendJob(QStringLiteral("peer"), path + u'x', QStringLiteral("t"), clock),
                 std::runtime_error);
}
