// The chunks of a send made ready ahead: what a made chunk holds and that the receiver can open
// it, fresh sealing for every making, chunks made for keys that changed since, small chunks made
// on the event loop, and a copied file that cannot give the chunk's bytes.

#include "app/core/services/file_service/chunk_preparer.h"
#include "app/core/services/file_service/file_chunk.h"
#include "tests/support/device_keys.h"
#include "tests/support/file_content.h"
#include "tests/support/task_probe.h"
#include "tests/support/wait_for_failure.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;

namespace {

constexpr qint64 kChunk = 5 * 1024 * 1024;

struct Preparer : ::testing::Test {
    Preparer() { bytes = test::randomBytes(2 * kChunk + 1000); }

    std::unique_ptr<ChunkPreparer> make(const QByteArray& content)
    {
        const QString path = test::writeFile(folder.filePath(QStringLiteral("copied.bin")), content);
        auto preparer = std::make_unique<ChunkPreparer>(sender.crypto, ChunkGeometry(bytes.size(), kChunk), parties,
                                                        Clock::system(), Logger(QStringLiteral("FileTransferManager")));
        preparer->open(path);
        return preparer;
    }
    // The plain bytes a receiver with `keys` gets out of the text.
    QByteArray openedBy(test::DeviceKeys& keys, const QByteArray& text) const
    {
        const Json chunk = json::parse(text).value_or(Json());
        const auto plain = keys.crypto.decryptBytesWithPeerKey(
            sender.publicKey(), json::toQString(chunk["ciphertext"].get<std::string>()),
            json::toQString(chunk["iv"].get<std::string>()));
        return plain.value_or(QByteArray());
    }

    QTemporaryDir folder;
    QByteArray bytes;
    test::DeviceKeys sender, receiver, secondReceiver;
    TransferParties parties{QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("me"), QStringLiteral("peer")};
};

} // namespace

TEST_F(Preparer, AChunkMadeAheadIsEveryKeysTextOfTheBytesAtItsPlace)
{
    auto preparer = make(bytes);
    const QStringList keys{receiver.publicKey(), secondReceiver.publicKey()};
    preparer->prepare(1, keys);
    EXPECT_EQ(preparer->madeAhead(), 1);
    const ChunkPreparer::Chunk chunk = QCoro::waitFor(preparer->take(1, keys));
    EXPECT_EQ(preparer->madeAhead(), 0);

    const QByteArray expected = bytes.mid(kChunk, kChunk);
    EXPECT_EQ(chunk.index, 1);
    EXPECT_EQ(chunk.checksum, FileChunk::calculateChunkHash(expected));
    ASSERT_EQ(chunk.texts.size(), 2);
    EXPECT_EQ(openedBy(receiver, chunk.texts[0]), expected);
    EXPECT_EQ(openedBy(secondReceiver, chunk.texts[1]), expected);
    const Json text = *json::parse(chunk.texts[0]);
    EXPECT_EQ(text["chunkIndex"], 1);
    EXPECT_EQ(text["offset"], kChunk);
    EXPECT_EQ(text["isLast"], false);
    EXPECT_EQ(text["checksum"], chunk.checksum.toStdString());
    EXPECT_EQ(text["transferId"], parties.transferId.toStdString());
}

TEST_F(Preparer, EveryMakingSealsAfresh_AndOneMadeForOtherKeysIsMadeAgain)
{
    auto preparer = make(bytes);
    preparer->prepare(0, {receiver.publicKey()});
    // A connection came meanwhile: the chunk goes out for both keys.
    const QStringList now{receiver.publicKey(), secondReceiver.publicKey()};
    const ChunkPreparer::Chunk first = QCoro::waitFor(preparer->take(0, now));
    ASSERT_EQ(first.keys, now);
    EXPECT_EQ(openedBy(secondReceiver, first.texts[1]), bytes.left(kChunk));

    const ChunkPreparer::Chunk again = QCoro::waitFor(preparer->take(0, now));
    EXPECT_NE(json::parse(again.texts[0])->at("iv"), json::parse(first.texts[0])->at("iv"));
    EXPECT_NE(again.texts[0], first.texts[0]);
}

TEST_F(Preparer, WhatIsNoLongerWantedIsForgotten)
{
    auto preparer = make(bytes);
    for (qint64 index : {0, 1, 2})
        preparer->prepare(index, {receiver.publicKey()});
    // The last chunk (1000 bytes) is small: it is made when it is taken.
    EXPECT_EQ(preparer->madeAhead(), 2);
    preparer->forgetUnless([](qint64 index) { return index == 1; });
    EXPECT_EQ(preparer->madeAhead(), 1);
}

TEST_F(Preparer, ASmallChunkIsMadeAtOnceOnTheEventLoop)
{
    auto preparer = make(bytes);
    test::TaskProbe<ChunkPreparer::Chunk> taken(preparer->take(2, {receiver.publicKey()}));
    ASSERT_TRUE(taken.done()) << "no worker and no turn of the event loop";
    ASSERT_TRUE(taken.value());
    EXPECT_EQ(openedBy(receiver, taken.value()->texts[0]), bytes.right(1000));
    EXPECT_EQ(json::parse(taken.value()->texts[0])->at("isLast"), true);
}

TEST_F(Preparer, ACopiedFileWithoutTheChunksBytesFailsItsTaking)
{
    // The file holds less than its announced size: chunk 1 is short, chunk 2 is not there at all.
    auto preparer = make(bytes.left(kChunk + 10));
    EXPECT_TRUE(test::waitForThrow<std::runtime_error>(preparer->take(1, {receiver.publicKey()})));
    EXPECT_TRUE(test::waitForThrow<std::logic_error>(preparer->take(2, {receiver.publicKey()})));
    // With no keys the chunk is only read.
    EXPECT_EQ(QCoro::waitFor(preparer->take(0, {})).texts.size(), 0);
}
