// The send loop in virtual time against a scripted receiver: the window of unconfirmed chunks,
// resending after a lost acknowledgement, the retry limits of both failure kinds, the ways a
// send fails before its loop, cancelling the copy, and several presented keys.

#include "app/core/utils/async.h"
#include "tests/support/file_content.h"
#include "tests/support/transfer_engine_rig.h"
#include "tests/support/wait_for_failure.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tavlimo;
using test::TransferEngineRig;

namespace {

// 5 MiB, the same value the announced "chunkSize" is checked against. A file of 4 * kChunk
// therefore splits into exactly four full chunks, indexes 0 to 3, one more than the foreground
// window holds.
constexpr qint64 kChunk = 5 * 1024 * 1024;

struct SendLoop : ::testing::Test {
    // Starts a send and leaves it running; the task is kept so it can be asked whether it ended.
    QString start(const QString& path)
    {
        // A QCoro task runs at once up to its first suspension, so the transfer already has its id
        // when lastTransferId() is read on the next line. emplace also drops the task of an
        // earlier start().
        sending.emplace(rig.files.sendFile(path, TransferEngineRig::kPeer));
        return rig.lastTransferId();
    }
    // False before the first start(). It also turns true when the send ended with an exception, so
    // a test that cares about the outcome has to look at the status or the failure as well.
    bool ended() { return sending && sending->isReady(); }
    // Keeps send order and duplicates, so a resent chunk shows up a second time. The tests rely on
    // that to tell a resend from a new chunk.
    QList<qint64> rawIndexes() const
    {
        QList<qint64> indexes;
        for (const Json& chunk : rig.link.rawChunks())
            indexes.append(chunk["chunkIndex"].get<qint64>());
        return indexes;
    }
    FileMessageStatus status(const QString& id) const { return rig.filePart(id)->status(); }

    TransferEngineRig rig;
    // Declared after rig so that it is destroyed first: the suspended send still refers to
    // services that the rig owns.
    std::optional<QCoro::Task<>> sending;
};

} // namespace

TEST_F(SendLoop, KeepsThreeChunksInFlightAndFinishesOnlyOnTheReceiversVerdict)
{
    rig.acknowledgeAnnouncements();
    const QString id = start(rig.makeFile(QStringLiteral("twenty.bin"), 4 * kChunk));

    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 3; }));
    const Json info = rig.link.sentOfType(QStringLiteral("file_info")).front();
    EXPECT_EQ(info["totalChunks"], 4);
    EXPECT_EQ(info["chunkSize"], kChunk);
    EXPECT_FALSE(info.contains("hash"));
    EXPECT_EQ(rawIndexes(), (QList<qint64>{0, 1, 2}));
    // The predicate never holds, so this only advances virtual time: 50 steps of 20 ms, one second
    // in which a fourth chunk would have gone out if the window allowed it.
    rig.runUntil([] { return false; }, Clock::Duration(20), 50);
    EXPECT_EQ(rig.link.raw.size(), 3u) << "chunk 3 waits for a free place in the window";

    // The confirmation is handed straight to the sending service, as if the receiver's message had
    // arrived. It frees one of the three places, and chunk 3 takes it.
    rig.files.sending().handleChunkConfirmation(id, 0, true);
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 4; }));
    EXPECT_EQ(rawIndexes().last(), 3);
    const Json last = rig.link.rawChunks().back();
    EXPECT_EQ(last["isLast"], true);
    // Chunk 3 starts at 3 * 5242880 = 15728640, which also shows that the offset is counted in
    // bytes and not in chunks.
    EXPECT_EQ(last["offset"], 3 * kChunk);

    for (qint64 index : {1, 2, 3})
        rig.files.sending().handleChunkConfirmation(id, index, true);
    // The task ends once all chunks are confirmed and "transfer_complete" is sent. The job
    // outlives it, because the receiver's verdict is still to come.
    ASSERT_TRUE(rig.runUntil([&] { return ended(); }));
    ASSERT_EQ(rig.link.sentOfType(QStringLiteral("transfer_complete")).size(), 1u);
    EXPECT_TRUE(rig.link.sentOfType(QStringLiteral("transfer_complete")).front()["hash"].is_null());
    // Every chunk confirmed is full progress, not yet a finished transfer.
    EXPECT_EQ(rig.filePart(id)->transferProgress(), 1.0);
    EXPECT_EQ(status(id), FileMessageStatus::transferring);
    ASSERT_TRUE(rig.files.transfers().getJobByKey(id));

    // Only this call removes the job. Until then the transfer must stay registered, or the verdict
    // would find nothing to finish.
    rig.files.sending().handleTransferConfirmed(id, true, {});
    EXPECT_FALSE(rig.files.transfers().getJobByKey(id));
}

TEST_F(SendLoop, ALostAcknowledgementIsResentUntilTheRetryLimitFailsTheTransfer)
{
    rig.acknowledgeAnnouncements();
    const QString id = start(rig.makeFile(QStringLiteral("small.txt"), 1000));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 1; }));

    // 148 steps of 100 ms make 14.8 s, just short of the 15 s time-out. The 30 steps that follow
    // reach 17.8 s, so the first resend has to fall between the two.
    rig.runUntil([] { return false; }, Clock::Duration(100), 148);
    EXPECT_EQ(rig.link.raw.size(), 1u) << "resent before the 15 s acknowledgement time-out";
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 2; }, Clock::Duration(100), 30));

    // Retry counts 1 to 5 are resends; the time-out after the fifth fails the transfer.
    ASSERT_TRUE(rig.runUntil([&] { return ended(); }, Clock::Duration(100)));
    // One first send plus five resends. The sixth time-out sends nothing more and ends the task.
    EXPECT_EQ(rig.link.raw.size(), 6u);
    EXPECT_EQ(status(id), FileMessageStatus::failed);
    EXPECT_FALSE(rig.files.transfers().getJobByKey(id));
    EXPECT_TRUE(rig.link.sentOfType(QStringLiteral("transfer_complete")).empty());
}

TEST_F(SendLoop, AChunkThatCannotBeSentBacksOffThenFailsTheTransferWithoutSpinning)
{
    rig.acknowledgeAnnouncements();
    // The link still records each attempt but reports it as undelivered, so raw.size() counts
    // attempts here and not deliveries.
    rig.link.rawDelivers = false;
    const QString id = start(rig.makeFile(QStringLiteral("small.txt"), 1000));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 1; }));

    // Retries wait 2, 4, 8 and 16 s; the fifth failure ends it.
    rig.runUntil([] { return false; }, Clock::Duration(100), 19);
    EXPECT_EQ(rig.link.raw.size(), 1u);
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 2; }, Clock::Duration(100), 5));
    ASSERT_TRUE(rig.runUntil([&] { return ended(); }, Clock::Duration(100)));
    // Five attempts with four waits between them, 2 + 4 + 8 + 16 = 30 s in all. This path allows
    // one attempt fewer than the acknowledgement time-out, which reaches six.
    EXPECT_EQ(rig.link.raw.size(), 5u);
    EXPECT_EQ(status(id), FileMessageStatus::failed);
    EXPECT_FALSE(rig.files.transfers().getJobByKey(id));

    // Another minute of virtual time, longer than any of the waits, shows that no retry was left
    // scheduled after the failure.
    rig.runUntil([] { return false; }, Clock::Duration(1000), 60);
    EXPECT_EQ(rig.link.raw.size(), 5u);
}

TEST_F(SendLoop, ASendThatFailsBeforeItsLoopLeavesNothingRegistered)
{
    struct Case {
        const char* name;
        std::function<void(TransferEngineRig&)> arrange;
        std::string error;
    };
    // An acknowledgement from another device must end in the same time-out as no acknowledgement
    // at all: it is ignored, neither accepted nor treated as a refusal.
    const std::vector<Case> cases{
        {"file_info undeliverable", [](TransferEngineRig& r) { r.link.delivers = false; },
         "Failed to send file_info to peer"},
        {"acknowledged by another device", [](TransferEngineRig& r) { r.acknowledgeAnnouncements("intruder"); },
         "Waiting for file info confirmation timeout"},
        {"no acknowledgement", [](TransferEngineRig&) {}, "Waiting for file info confirmation timeout"},
        {"refused", [](TransferEngineRig& r) { r.acknowledgeAnnouncements(TransferEngineRig::kPeer, false); },
         "File transfer refused by receiver"},
        {"empty file", [](TransferEngineRig& r) { r.acknowledgeAnnouncements(); }, "文件大小必须大于0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's rig on purpose. Each case gets its own link and transfer list, so
        // the checks for leftovers below can't be disturbed by the case before.
        TransferEngineRig rig;
        c.arrange(rig);
        // Only the case that expects the size error gets an empty file; the others use 100 bytes
        // so that they get past the size check.
        const QString path = rig.makeFile(QStringLiteral("f.bin"), c.error == "文件大小必须大于0" ? 0 : 100);
        std::optional<QCoro::Task<>> task;
        task.emplace(rig.files.sendFile(path, TransferEngineRig::kPeer));
        const QString id = rig.lastTransferId();
        ASSERT_TRUE(rig.runUntil([&] { return task->isReady(); }, Clock::Duration(500)));
        // Takes the exception out of the finished task. The task is moved from here, so it must
        // not be asked anything afterwards.
        const std::exception_ptr failure = test::waitForFailure(std::move(*task));
        ASSERT_TRUE(failure);
        EXPECT_NE(describeException(failure).toStdString().find(c.error), std::string::npos)
            << describeException(failure).toStdString();
        // The chat message exists even when the send fails this early, so the user sees a failed
        // file and not a missing one.
        EXPECT_EQ(rig.filePart(id)->status(), FileMessageStatus::failed);
        EXPECT_TRUE(rig.files.transfers().getActiveTransfers().isEmpty());
        EXPECT_FALSE(rig.files.sending().isPreparing(id));
    }
}

TEST_F(SendLoop, CancellingTheCopyStopsBeforeAnythingIsAnnounced)
{
    rig.acknowledgeAnnouncements();
    const QString source = rig.makeFile(QStringLiteral("copying.bin"), 3 * 1024 * 1024);
    const QString id = start(source);
    // Copying 3 MiB is not finished when start() returns, so the cancel below hits a copy that is
    // still under way.
    ASSERT_TRUE(rig.files.sending().isPreparing(id));
    rig.files.sending().cancelPreparing(id);
    ASSERT_TRUE(rig.runUntil([&] { return ended(); }));
    // Cancelling is an ordinary end: the task finishes without an exception, unlike the failures
    // in the test above.
    EXPECT_FALSE(test::waitForFailure(std::move(*sending)));
    EXPECT_EQ(status(id), FileMessageStatus::cancelled);
    // The send folder has one directory per transfer id, and cancelling must remove it with the
    // partial copy in it. The user's own file has to survive, which the check of the source
    // covers.
    EXPECT_FALSE(QFileInfo::exists(rig.folder.filePath(QStringLiteral("documents/send_files/")) + id));
    EXPECT_TRUE(rig.link.sentOfType(QStringLiteral("file_info")).empty());
    EXPECT_TRUE(QFileInfo::exists(source));

    // Once the copy has ended there is nothing to stop.
    const QString next = start(source);
    // A raw chunk can only go out after the copy is complete, which makes this the point where a
    // cancel comes too late. At 3 MiB the file is a single chunk, so confirming index 0 is enough
    // to end the loop.
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 1; }));
    rig.files.sending().cancelPreparing(next);
    rig.files.sending().handleChunkConfirmation(next, 0, true);
    ASSERT_TRUE(rig.runUntil([&] { return ended(); }));
    EXPECT_EQ(status(next), FileMessageStatus::transferring);
}

TEST_F(SendLoop, TheCopyIntoTheSendFolderShowsItsProgressInWholePercentsUpToComplete)
{
    rig.acknowledgeAnnouncements();
    QList<double> progress;
    // Other changes to the message also emit the stream, so a value equal to the last one is
    // skipped. A step backwards would still be recorded, and the is_sorted check would catch it.
    QObject::connect(&rig.store, &MessageStoreService::stream, [&](const MessageModel& message) {
        if (message.file() && message.file()->status() == FileMessageStatus::preparing
            && message.file()->prepareProgress() && (progress.isEmpty() || progress.last() != *message.file()->prepareProgress()))
            progress.append(*message.file()->prepareProgress());
    });
    const QString source = rig.makeFile(QStringLiteral("copied.bin"), 3 * 1024 * 1024 + 7);
    const QString id = start(source);
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 1; }));

    ASSERT_GE(progress.size(), 3) << "a copy of three blocks reports after each of them";
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), 1.0);
    const QString copy = rig.folder.filePath(QStringLiteral("documents/send_files/%1/copied.bin").arg(id));
    EXPECT_EQ(test::fileContent(copy), test::fileContent(source));
    EXPECT_EQ(rig.filePart(id)->status(), FileMessageStatus::transferring);
}

TEST_F(SendLoop, EveryPresentedKeyGetsItsOwnCiphertextAndOneDeliveryIsEnough)
{
    test::DeviceKeys secondConnection;
    // The peer now presents two keys, as a device with two connections would. The new key is
    // appended, so its chunk is the second of the pair, chunks[1] below.
    rig.link.presentedKeys[TransferEngineRig::kPeer].append(secondConnection.publicKey());
    // Only the second key's delivery succeeds, so the send to the first one fails every time.
    rig.link.rawDeliversFor = [&](const QString& key) { return key == secondConnection.publicKey(); };
    rig.acknowledgeAnnouncements();
    const QString id = start(rig.makeFile(QStringLiteral("small.txt"), 1000));

    // A file of 1000 bytes is one chunk, so two raw messages mean one per key. The single
    // "file_chunk_meta" serves both.
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 2; }));
    EXPECT_EQ(rig.link.sentOfType(QStringLiteral("file_chunk_meta")).size(), 1u);
    const std::vector<Json> chunks = rig.link.rawChunks();
    EXPECT_NE(chunks[0]["ciphertext"], chunks[1]["ciphertext"]);
    EXPECT_NE(chunks[0]["iv"], chunks[1]["iv"]);
    // The checksum is the same although the ciphertexts differ, so it does not depend on the key
    // and one announced value fits both copies.
    EXPECT_EQ(chunks[0]["checksum"], chunks[1]["checksum"]);
    EXPECT_EQ(chunks[0]["checksum"], rig.link.sentOfType(QStringLiteral("file_chunk_meta")).front()["checksum"]);
    const auto plain = secondConnection.crypto.decryptBytesWithPeerKey(
        rig.keys.publicKey(), json::toQString(chunks[1]["ciphertext"].get<std::string>()),
        json::toQString(chunks[1]["iv"].get<std::string>()));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 1000);
    // In flight means the chunk waits for its acknowledgement. Had the failed first key counted,
    // the chunk would be backing off for a retry.
    EXPECT_TRUE(rig.files.transfers().getJobByKey(id)->inFlightChunks().contains(0));
}

TEST_F(SendLoop, TheReceiversVerdictEndsTheLoopAtItsNextPass)
{
    rig.acknowledgeAnnouncements();
    const QString id = start(rig.makeFile(QStringLiteral("twenty.bin"), 4 * kChunk));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 3; }));

    // A late refusal of a confirmed chunk changes nothing; a refusal of one in flight resends it
    // without counting a retry.
    rig.files.sending().handleChunkConfirmation(id, 0, true);
    rig.files.sending().handleChunkConfirmation(id, 0, false);
    rig.files.sending().handleChunkConfirmation(id, 1, false);
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 5; }));
    // Confirming 0 and refusing 1 free two places. The unsent chunk 3 goes first and the refused
    // chunk 1 follows, so the five sends read 0, 1, 2, 3, 1.
    EXPECT_EQ(rawIndexes().mid(3), (QList<qint64>{3, 1}));
    EXPECT_EQ(rig.files.transfers().chunkRetryCount(id, 1), 0);

    // Chunks 1, 2 and 3 are still unconfirmed, yet the verdict settles the transfer. The loop has
    // to notice that its job is gone and leave without sending "transfer_complete".
    rig.files.sending().handleTransferConfirmed(id, true, {});
    ASSERT_TRUE(rig.runUntil([&] { return ended(); }));
    EXPECT_TRUE(rig.link.sentOfType(QStringLiteral("transfer_complete")).empty());
    EXPECT_FALSE(rig.files.transfers().getJobByKey(id));
}

TEST_F(SendLoop, BackgroundModeNarrowsTheWindow)
{
    rig.files.transfers().setBackgroundMode(true);
    EXPECT_EQ(rig.files.transfers().config().maxConcurrentChunks, 2);
    EXPECT_EQ(rig.files.transfers().config().chunkAckTimeout.count(), 30000);
    rig.acknowledgeAnnouncements();
    start(rig.makeFile(QStringLiteral("twenty.bin"), 4 * kChunk));
    ASSERT_TRUE(rig.runUntil([&] { return rig.link.raw.size() == 2; }));
    // 100 steps of 50 ms are 5 s, well below the 30 s time-out of background mode, so a third
    // message could only come from a window that is too wide.
    rig.runUntil([] { return false; }, Clock::Duration(50), 100);
    EXPECT_EQ(rig.link.raw.size(), 2u);

    rig.files.transfers().setBackgroundMode(false);
    EXPECT_EQ(rig.files.transfers().config().maxConcurrentChunks, 3);
    EXPECT_EQ(rig.files.transfers().config().chunkAckTimeout.count(), 15000);
}
