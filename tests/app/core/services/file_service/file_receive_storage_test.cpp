// Receive storage through the file service: the partial file and its metadata in the private
// transfers folder, completion into the received folder, refusals that create or empty nothing,
// symbolic links on the way that are never followed, the bounds on receives at once, the
// inactivity time-out that tells the sender, and the clean-up of what is left behind.

#include "app/core/services/file_service/file_chunk.h"
#include "app/core/services/file_service/receive_limit_reached.h"
#include "app/core/utils/async.h"
#include "tests/support/file_content.h"
#include "tests/support/transfer_engine_rig.h"
#include "tests/support/wait_for_failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace tavlimo;
using test::TransferEngineRig;

namespace {

const QString kId = QStringLiteral("0123456789abcdef0123456789abcdef");

// Drives the file service the way a peer would: start() announces, chunk() delivers and complete()
// finishes. The first two return the failure as an exception pointer that is null on success,
// which is why ASSERT_FALSE around them means "this must work".
struct ReceiveStorage : ::testing::Test {
    QString transfers() const { return rig.folder.filePath(QStringLiteral("tmp/transfers")); }
    QString received() const { return rig.folder.filePath(QStringLiteral("documents/receive_files")); }
    QString partialOf(const QString& name, const QString& id = kId) const
    {
        return transfers() + u'/' + id + u'/' + name + QStringLiteral(".partial");
    }
    // A receive of `size` bytes in chunks of 4, announced by the peer, with its chat message.
    std::exception_ptr start(const QString& name, qint64 size, const QString& id = kId, qint64 chunkSize = 4,
                             std::optional<qint64> total = std::nullopt, const QString& sender = TransferEngineRig::kPeer)
    {
        // The message is stored before the receive starts because status and progress are shown on
        // it, and part() later reads them from there.
        rig.store.addMessage(MessageModel::createFileMessage(name, size, {}, rig.link.deviceId, sender, id, rig.clock));
        // Without an explicit total the matching count is used, for instance 3 chunks for 10 bytes
        // in chunks of 4. Tests pass their own total only to announce a wrong one.
        return test::waitForFailure(rig.files.startReceivingFile(
            name, size, Json(chunkSize), std::nullopt, total.value_or(ChunkGeometry::chunkCount(size, chunkSize)), id,
            sender));
    }
    // The ten bytes of start()'s default receive, written.
    void writeAll(const QString& id = kId)
    {
        ASSERT_FALSE(chunk(0, "aaaa", id));
        ASSERT_FALSE(chunk(1, "bbbb", id));
        ASSERT_FALSE(chunk(2, "zz", id));
    }
    QString outside() const { return rig.folder.filePath(QStringLiteral("outside")); }
    // Writes the number in hex, padded with zeros to 32 digits, so 10 ends in "0a". Each number
    // gives a different id of valid shape.
    static QString idNumber(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }
    std::exception_ptr chunk(qint64 index, const QByteArray& bytes, const QString& id = kId)
    {
        return test::waitForFailure(rig.files.receiveFileChunk(FileChunk{index, bytes, id}));
    }
    // Returns the final path, or an empty string if completion fails. The failure is kept in the
    // member, which each call overwrites, so it has to be checked before the next complete().
    QString complete(const QString& id = kId)
    {
        QString path;
        failure = test::waitForFailure([](FileService& files, QString id, QString* out) -> QCoro::Task<> {
            *out = co_await files.completeTransfer(id);
        }(rig.files, id, &path));
        return path;
    }
    // Gives JSON null both when the file is missing and when its text cannot be parsed, so
    // is_null() serves the tests as the sign that the metadata is gone.
    Json metadata(const QString& id = kId) const
    {
        QFile file(transfers() + u'/' + id + QStringLiteral(".metadata.json"));
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return json::parse(file.readAll()).value_or(Json());
    }
    std::optional<MessageFileModel> part(const QString& id = kId) const { return rig.filePart(id); }

    TransferEngineRig rig;
    std::exception_ptr failure;
};

} // namespace

TEST_F(ReceiveStorage, WritesThePartialFileAndMovesItIntoTheReceivedFolder)
{
    ASSERT_FALSE(start(QStringLiteral("reports/CON.txt"), 10));
    // The folder part of the announced name is dropped, and CON, a reserved device name on
    // Windows, gets an underscore in front. The cleaned name is used for the partial file, the
    // metadata and the final file alike.
    const QString partial = partialOf(QStringLiteral("_CON.txt"));
    EXPECT_EQ(QFileInfo(partial).size(), 10) << "preallocated to the full size";
    EXPECT_EQ(json::stringField(metadata(), "fileName"), QStringLiteral("_CON.txt"));
    EXPECT_TRUE(metadata()["receivedChunks"].empty());

    ASSERT_FALSE(chunk(2, "zz"));
    ASSERT_FALSE(chunk(0, "aaaa"));
    ASSERT_FALSE(chunk(0, "AAAA")) << "a repeated chunk is skipped, not an error";
    // Chunks are recorded in order of arrival and the repeated one only once. That its "AAAA" was
    // not written either shows in the content compared after completion.
    EXPECT_EQ(metadata()["receivedChunks"], Json::parse("[2, 0]"));
    ASSERT_FALSE(chunk(1, "bbbb"));
    EXPECT_EQ(part()->transferProgress(), 1.0);
    EXPECT_EQ(part()->status(), FileMessageStatus::transferring) << "full progress is not yet completion";

    const QString expected = received() + u'/' + kId + QStringLiteral("/_CON.txt");
    QString announced;
    test::waitForFailure([](FileService& files, QString* out) -> QCoro::Task<> {
        *out = co_await files.receiving().getReceiveFilePath(kId, QStringLiteral("reports/CON.txt"));
    }(rig.files, &announced));
    // The path asked for before completion must be the one completion really uses, so both have to
    // clean the name in the same way.
    EXPECT_EQ(announced, expected);
    EXPECT_EQ(complete(), expected);
    ASSERT_FALSE(failure);
    EXPECT_EQ(test::fileContent(expected), QByteArray("aaaabbbbzz"));
    EXPECT_FALSE(QFileInfo(expected).permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    // Completion leaves nothing behind in the private folder: the partial folder, the metadata and
    // the running job are all gone.
    EXPECT_FALSE(QFileInfo::exists(transfers() + u'/' + kId));
    EXPECT_TRUE(metadata().is_null());
    EXPECT_EQ(part()->status(), FileMessageStatus::completed);
    EXPECT_FALSE(rig.files.transfers().getJobByKey(kId));
}

// A chunk's whole way to the disk (its maker opens and checks it, then the write) runs on a worker
// for a large chunk, at most the send window's chunks at once; the others are made and written
// here, which holds the event loop back from reading more meanwhile.
TEST_F(ReceiveStorage, LargeChunksAreMadeAndWrittenOnWorkersAtMostTheWindowAtOnce)
{
    constexpr qint64 kMiB = 1024 * 1024;
    ASSERT_FALSE(start(QStringLiteral("big.bin"), 6 * kMiB, kId, kMiB));
    const QByteArray bytes = test::randomBytes(6 * kMiB);
    const Qt::HANDLE loop = QThread::currentThreadId();
    // Atomic because the makers run on several threads at once. The first two count the makers now
    // on workers and the highest number seen, and the third those run on this thread.
    std::atomic<int> onWorkers{0}, mostOnWorkers{0}, here{0};
    std::vector<QCoro::Task<std::optional<ChunkRefusal>>> chunks;
    for (qint64 index = 0; index < 6; ++index) {
        // The index is captured by value since the loop variable changes while makers still wait
        // to run. The rest is captured by reference and lives until every chunk has been awaited
        // below.
        ChunkMaker make = [&, index]() -> MadeChunk {
            if (QThread::currentThreadId() == loop) {
                ++here;
            } else {
                const int now = ++onWorkers;
                // Raises the maximum without a lock. If another thread changed it in between, the
                // exchange fails and loads the current value into seen, and the loop tries again
                // only while now is still larger.
                for (int seen = mostOnWorkers; now > seen && !mostOnWorkers.compare_exchange_weak(seen, now);) {
                }
                // Keeps each worker busy long enough for the others to overlap with it; without
                // the pause the first could end before the next begins and the maximum would stay
                // too low.
                QThread::msleep(50);
                --onWorkers;
            }
            return bytes.mid(index * kMiB, kMiB);
        };
        // The tasks are collected and not awaited one by one, because waiting here would let only
        // a single chunk run at a time.
        chunks.push_back(rig.files.receiveFileChunk(kId, index, std::move(make)));
    }
    for (auto& chunk : chunks)
        EXPECT_EQ(QCoro::waitFor(std::move(chunk)), std::nullopt);
    EXPECT_EQ(mostOnWorkers, rig.files.transfers().config().maxConcurrentChunks);
    // The chunks beyond the window are not queued. They are made on this thread, so with a window
    // of w the remaining 6 - w are counted here.
    EXPECT_EQ(here, 6 - rig.files.transfers().config().maxConcurrentChunks);
    // Every place in the window must be given back, or later large chunks would all be made on the
    // event loop.
    EXPECT_EQ(rig.files.receiving().chunksOnWorkers(), 0);
    EXPECT_EQ(test::fileContent(complete()), bytes);
}

TEST_F(ReceiveStorage, AChunkItsMakerRefusesWritesNothing_AlsoWhenItIsInAlready)
{
    ASSERT_FALSE(start(QStringLiteral("a.txt"), 10));
    const auto refuse = [] {
        ChunkMaker make = []() -> MadeChunk { return ChunkRefusal{7, QStringLiteral("does not open")}; };
        return make;
    };
    const auto refusal = QCoro::waitFor(rig.files.receiveFileChunk(kId, 1, refuse()));
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason, 7);
    EXPECT_EQ(refusal->detail, QStringLiteral("does not open"));
    const auto job = rig.files.transfers().getJobByKey(kId);
    EXPECT_FALSE(job->isChunkReceived(1));
    EXPECT_FALSE(job->hasWritesUnderWay());
    // The partial file is preallocated, so ten zero bytes mean that nothing was written to it.
    EXPECT_EQ(test::fileContent(partialOf(QStringLiteral("a.txt"))), QByteArray(10, '\0'));

    // Chunk 1 is accepted here, so the earlier refusal has not marked it as received or left it
    // blocked.
    writeAll();
    // The chunk is already in, yet its maker still runs and its refusal is reported. Skipping
    // repeated chunks must not hide one that does not open.
    EXPECT_TRUE(QCoro::waitFor(rig.files.receiveFileChunk(kId, 1, refuse())));
    EXPECT_EQ(test::fileContent(complete()), QByteArray("aaaabbbbzz"));
}

TEST_F(ReceiveStorage, AnExistingFinalFileIsReplaced)
{
    const QString finalPath = received() + u'/' + kId + QStringLiteral("/a.bin");
    QDir().mkpath(QFileInfo(finalPath).absolutePath());
    QFile old(finalPath);
    old.open(QIODevice::WriteOnly);
    // Longer than the new content, so writing over it without replacing it would leave a visible
    // tail. The execute permission set below must not survive either.
    old.write("old content that is longer");
    old.close();
    QFile::setPermissions(finalPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ASSERT_FALSE(start(QStringLiteral("a.bin"), 3));
    ASSERT_FALSE(chunk(0, "new"));
    EXPECT_EQ(complete(), finalPath);
    EXPECT_EQ(test::fileContent(finalPath), QByteArray("new"));
    EXPECT_FALSE(QFileInfo(finalPath).permissions() & QFileDevice::ExeOwner);
}

TEST_F(ReceiveStorage, RefusedAnnouncementsCreateNothing)
{
    struct Case {
        const char* name;
        QString id;
        qint64 size, chunkSize;
        std::optional<qint64> total;
    };
    // The ids would lead to another folder or to none, and the sizes and counts fit no file: 10
    // bytes in chunks of 4 need 3 chunks, not 2. Each case must be refused before a job or folder
    // is created.
    const std::vector<Case> cases{
        {"slash in the id", QStringLiteral("a/b"), 10, 4, std::nullopt},
        {"two points as the id", QStringLiteral(".."), 10, 4, std::nullopt},
        {"empty id", QString(), 10, 4, std::nullopt},
        {"empty file", kId, 0, 4, 0},
        {"chunk size above 16 MiB", kId, 10, 16 * 1024 * 1024 + 1, 1},
        {"a count that does not fit the size", kId, 10, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(start(QStringLiteral("f.txt"), c.size, c.id, c.chunkSize, c.total));
        EXPECT_TRUE(rig.files.transfers().getActiveTransfers().isEmpty());
        EXPECT_TRUE(QDir(transfers()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
    // The chunk size arrives as raw JSON, so a string holding a number is possible and must be
    // refused, not converted.
    EXPECT_TRUE(test::waitForFailure(rig.files.startReceivingFile(QStringLiteral("f"), 10, Json("4"), std::nullopt, 3,
                                                                  kId, TransferEngineRig::kPeer)))
        << "a chunk size that is not an integer";
}

TEST_F(ReceiveStorage, ASecondAnnouncementNeverEmptiesARunningReceive)
{
    ASSERT_FALSE(start(QStringLiteral("f.txt"), 10));
    ASSERT_FALSE(chunk(0, "aaaa"));
    // The same id is announced again while its receive runs. Accepting it would create the partial
    // file anew and lose the first chunk, so both the bytes and the record of chunk 0 are checked.
    EXPECT_TRUE(start(QStringLiteral("f.txt"), 10));
    EXPECT_EQ(test::fileContent(partialOf(QStringLiteral("f.txt"))).left(4), QByteArray("aaaa"));
    EXPECT_TRUE(rig.files.transfers().getJobByKey(kId)->isChunkReceived(0));
}

TEST_F(ReceiveStorage, CompletionWithAChunkMissingFailsAndEndsTheReceive)
{
    ASSERT_FALSE(start(QStringLiteral("f.txt"), 10));
    ASSERT_FALSE(chunk(0, "aaaa"));
    ASSERT_FALSE(chunk(1, "bbbb"));
    // The last chunk holds 10 - 8 = 2 bytes, so three are refused and the chunk still counts as
    // missing, which gives the "1" in the message below.
    EXPECT_TRUE(chunk(2, "zzz")) << "wrong length for the last chunk";
    complete();
    ASSERT_TRUE(failure);
    EXPECT_EQ(describeException(failure), QStringLiteral("文件传输不完成，缺失 1 个块"));
    // A failed completion is final: the job and its partial folder are removed, and sending the
    // missing chunk afterwards could not rescue it.
    EXPECT_FALSE(rig.files.transfers().getJobByKey(kId));
    EXPECT_FALSE(QFileInfo::exists(transfers() + u'/' + kId));
    EXPECT_TRUE(QDir(received()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(ReceiveStorage, AnIdleReceiveTimesOutInTheForegroundAndTellsItsSender)
{
    ASSERT_FALSE(start(QStringLiteral("f.txt"), 10));
    ASSERT_FALSE(chunk(0, "aaaa"));

    // In the background an idle receive only waits.
    rig.files.transfers().setBackgroundMode(true);
    rig.clock.advance(std::chrono::seconds(60));
    rig.settle();
    EXPECT_TRUE(rig.files.transfers().getJobByKey(kId));

    rig.files.transfers().setBackgroundMode(false);
    rig.clock.advance(std::chrono::seconds(10));
    rig.settle();
    EXPECT_FALSE(rig.files.transfers().getJobByKey(kId));
    EXPECT_EQ(part()->status(), FileMessageStatus::failed);
    const std::vector<Json> cancels = rig.link.sentOfType(QStringLiteral("cancel_transfer"));
    // Exactly one cancel must go out, addressed to the peer that sends the file, so that it stops
    // sending chunks nobody takes any more.
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(rig.link.sent.back().first, TransferEngineRig::kPeer);
    EXPECT_EQ(cancels[0]["reason"], "timeout");
    EXPECT_EQ(cancels[0]["transferId"], kId.toStdString());
    EXPECT_FALSE(QFileInfo::exists(partialOf(QStringLiteral("f.txt"))));
}

TEST_F(ReceiveStorage, TheCleanUpRemovesWhatNoRunningTransferOwns)
{
    const QString other = QStringLiteral("fedcba9876543210fedcba9876543210");
    ASSERT_FALSE(start(QStringLiteral("f.txt"), 10));
    QDir().mkpath(transfers() + u'/' + other);
    QFile stray(transfers() + u'/' + other + QStringLiteral("/left.partial"));
    stray.open(QIODevice::WriteOnly);
    stray.close();
    // Besides the folder of another id, a loose file and metadata without a running transfer are
    // left lying, so each kind of remnant is covered.
    for (const QString& name : {QStringLiteral("stray.tmp"), other + QStringLiteral(".metadata.json")}) {
        QFile file(transfers() + u'/' + name);
        file.open(QIODevice::WriteOnly);
    }

    // A receive its sender keeps busy outlives the hour.
    for (int step = 0; step < 360; ++step) {
        // 360 steps of 10 s make the hour. Without this call the receive would reach its idle
        // time-out long before and be cleaned up with the rest.
        rig.files.transfers().getJobByKey(kId)->updateActivity();
        rig.clock.advance(std::chrono::seconds(10));
        rig.settle();
        ASSERT_TRUE(rig.files.transfers().getJobByKey(kId)) << "after " << step * 10 << " s";
    }
    QStringList left = QDir(transfers()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    left.sort();
    EXPECT_EQ(left, (QStringList{kId, kId + QStringLiteral(".metadata.json")}));
}

TEST_F(ReceiveStorage, AnIdleReceiveTimesOutInTheBackgroundTooOnlyLater)
{
    ASSERT_FALSE(start(QStringLiteral("f.txt"), 10));
    rig.files.transfers().setBackgroundMode(true);
    rig.clock.advance(std::chrono::seconds(80));
    rig.settle();
    EXPECT_TRUE(rig.files.transfers().getJobByKey(kId)) << "80 s idle in the background still waits";
    // The background limit lies between the 80 s that still waited and the 100 s reached here.
    rig.clock.advance(std::chrono::seconds(20));
    rig.settle();
    EXPECT_FALSE(rig.files.transfers().getJobByKey(kId));
    EXPECT_EQ(part()->status(), FileMessageStatus::failed);
    ASSERT_EQ(rig.link.sentOfType(QStringLiteral("cancel_transfer")).size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(transfers() + u'/' + kId));
}

// Each running receive holds its partial file open: one sender may run so many at once, and all
// senders together so many more; a refused one creates nothing, and a receive that ends frees
// its place.
TEST_F(ReceiveStorage, OnlySoManyReceivesRunAtOnce)
{
    constexpr int perPeer = FileTransferConfig::kMaxRunningReceivesPerPeer;
    constexpr int overall = FileTransferConfig::kMaxRunningReceives;
    // The loop below fills peers completely, so the overall bound must be a multiple of the bound
    // per peer; otherwise it would run past the overall bound in the middle of a peer.
    static_assert(overall % perPeer == 0);
    int n = 0;
    for (; n < perPeer; ++n)
        ASSERT_FALSE(start(QStringLiteral("f.txt"), 10, idNumber(n))) << n;
    // n is not raised after the refusal, so the next peer announces the very same id below and
    // succeeds, which shows that the refused one left nothing in its way.
    const std::exception_ptr refused = start(QStringLiteral("f.txt"), 10, idNumber(n));
    ASSERT_TRUE(refused);
    EXPECT_THROW(std::rethrow_exception(refused), ReceiveLimitReached);
    EXPECT_FALSE(QFileInfo::exists(transfers() + u'/' + idNumber(n)));
    EXPECT_TRUE(metadata(idNumber(n)).is_null());

    for (int peer = 1; n < overall; ++peer) {
        for (int k = 0; k < perPeer; ++k, ++n)
            ASSERT_FALSE(start(QStringLiteral("f.txt"), 10, idNumber(n), 4, std::nullopt, QStringLiteral("peer%1").arg(peer)))
                << n;
    }
    // This sender has no receive of its own yet, so only the bound over all senders can refuse it.
    EXPECT_TRUE(start(QStringLiteral("f.txt"), 10, idNumber(n), 4, std::nullopt, QStringLiteral("newcomer")))
        << "all senders together are bounded too";
    EXPECT_EQ(rig.files.transfers().getActiveTransfers().size(), overall);

    // One receive completes, another is cancelled: two places are free again.
    writeAll(idNumber(0));
    complete(idNumber(0));
    ASSERT_FALSE(failure);
    rig.files.transfers().cancelTransfer(idNumber(1));
    EXPECT_FALSE(start(QStringLiteral("f.txt"), 10, idNumber(n++), 4, std::nullopt, QStringLiteral("newcomer")));
    EXPECT_FALSE(start(QStringLiteral("f.txt"), 10, idNumber(n++)));
    // The two places that became free are taken again by the starts above, one for each sender, so
    // a third must be refused.
    EXPECT_TRUE(start(QStringLiteral("f.txt"), 10, idNumber(n++)));
}

// A link placed where a received file is created, written or completed is never followed: what
// it points to stays as it was, and the receive either goes on beside it or fails.
TEST_F(ReceiveStorage, SymbolicLinksOnTheWayAreNeverFollowed)
{
    struct Case {
        const char* name;
        // Places the link; runs before the receive starts, or (midway) after its first chunk.
        std::function<void()> place;
        bool midway;
        // Cases that link a folder must fail, because the files would land behind the link. A link
        // in place of the file itself is replaced by a real file, so those receives complete.
        bool completes;
    };
    const QString name = QStringLiteral("f.txt");
    const auto link = [](const QString& target, const QString& at) {
        QDir().mkpath(QFileInfo(at).path());
        ASSERT_TRUE(QFile::link(target, at)) << at.toStdString();
    };
    const std::vector<Case> cases{
        {"the transfer's partial folder", [&] { link(outside(), transfers() + u'/' + kId); }, false, false},
        {"the partial file", [&] { link(outside() + QStringLiteral("/keep.txt"), partialOf(name)); }, false, true},
        {"the partial folder, swapped in midway",
         [&] {
             // The real folder is moved aside and a link put in its place while the receive runs.
             // The chunks that follow must still be accepted; completion is the step that has to
             // fail.
             ASSERT_TRUE(QDir().rename(transfers() + u'/' + kId, transfers() + QStringLiteral("/moved")));
             link(outside(), transfers() + u'/' + kId);
         },
         true, false},
        {"the transfer's received folder", [&] { link(outside(), received() + u'/' + kId); }, false, false},
        {"the received folder itself",
         [&] {
             QDir(received()).removeRecursively();
             link(outside(), received());
         },
         false, false},
        {"the received file", [&] { link(outside() + QStringLiteral("/keep.txt"), received() + u'/' + kId + u'/' + name); },
         false, true},
    };
    // A link goes itself, never what it points to.
    const auto clear = [](const QString& path) {
        if (QFileInfo(path).isSymLink())
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same id and name, so links, moved folders and files of the case before
        // must go first, or they would decide the outcome of this one.
        for (const QString& path : {transfers() + u'/' + kId, transfers() + QStringLiteral("/moved"), received(), outside()})
            clear(path);
        test::writeFile(outside() + QStringLiteral("/keep.txt"), "untouched");

        if (!c.midway)
            c.place();
        const std::exception_ptr started = start(name, 10);
        if (started) {
            // A refusal at the start is a valid outcome only for cases that are not meant to
            // complete.
            EXPECT_FALSE(c.completes) << describeException(started).toStdString();
        } else {
            ASSERT_FALSE(chunk(0, "aaaa"));
            if (c.midway)
                c.place();
            ASSERT_FALSE(chunk(1, "bbbb"));
            ASSERT_FALSE(chunk(2, "zz"));
            const QString placed = complete();
            EXPECT_EQ(!failure, c.completes) << (failure ? describeException(failure).toStdString() : std::string());
            if (c.completes) {
                EXPECT_EQ(test::fileContent(placed), QByteArray("aaaabbbbzz"));
                // The content could also be read through a link, so the result is checked to be a
                // file of its own.
                EXPECT_FALSE(QFileInfo(placed).isSymLink());
            }
        }
        EXPECT_FALSE(rig.files.transfers().getJobByKey(kId));
        // Hidden entries are listed too, so a temporary file with a leading dot written through
        // the link would be noticed.
        QStringList inside = QDir(outside()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
        EXPECT_EQ(inside, QStringList{QStringLiteral("keep.txt")});
        EXPECT_EQ(test::fileContent(outside() + QStringLiteral("/keep.txt")), QByteArray("untouched"));
        // The next case adds a message for the same transfer id; with the old one still stored
        // there would be two for one transfer.
        rig.store.removeMessagesForDevice(TransferEngineRig::kPeer);
    }
}
