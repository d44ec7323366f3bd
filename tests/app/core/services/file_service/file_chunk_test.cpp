// The shared chunk routines and formats: binary chunk frames, the Adler-32 checksum, transfer
// ids, chunk geometry and the member order of the messages the engine writes.

#include "app/core/services/file_service/chunk_geometry.h"
#include "app/core/services/file_service/file_chunk.h"
#include "app/core/services/file_service/file_transfer_messages.h"
#include "app/core/services/file_service/transfer_path_sanitizer.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;

namespace {

// Builds 16 id bytes, a 4-byte index and a 4-byte length, both big-endian, and then the payload,
// which makes a header of 24 bytes. The declared length is a parameter of its own so that tests
// can let it disagree with the payload.
QByteArray frame(const QByteArray& idBytes, quint32 index, quint32 declaredLength, const QByteArray& payload)
{
    QByteArray bytes = idBytes;
    char number[4];
    qToBigEndian(index, number);
    bytes.append(number, 4);
    // The buffer can be reused because append() has already copied the index bytes out of it.
    qToBigEndian(declaredLength, number);
    bytes.append(number, 4);
    return bytes + payload;
}

// 32 hex digits give the 16 raw bytes that the frame header needs; a shorter id would shift every
// field behind it.
const QByteArray kId = QByteArray::fromHex("00112233445566778899aabbccddeeff");

// Lists the members in the order in which the JSON object yields them, so comparing the result
// checks order and completeness at once.
QStringList keysOf(const Json& message)
{
    QStringList keys;
    for (auto it = message.begin(); it != message.end(); ++it)
        keys.append(json::toQString(it.key()));
    return keys;
}

} // namespace

TEST(FileChunkFrame, AcceptsExactlyTheFramesWhoseLengthMatches)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool valid;
    };
    // Lengths must match exactly in both directions. The value 0x80000000 would turn negative if
    // it were read as a signed 32-bit number, so this case needs the length to be handled as
    // unsigned.
    const std::vector<Case> cases{
        {"header only, empty payload", frame(kId, 0, 0, {}), true},
        {"three payload bytes", frame(kId, 7, 3, "abc"), true},
        {"23 bytes", frame(kId, 0, 0, {}).left(23), false},
        {"one byte more than declared", frame(kId, 0, 2, "abc"), false},
        {"one byte less than declared", frame(kId, 0, 4, "abc"), false},
        {"a declared length with the top bit set", frame(kId, 0, 0x80000000u, "abc"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // validateFrame() and fromFrame() must agree on every case, one by its result and the
        // other by throwing or not.
        EXPECT_EQ(FileChunk::validateFrame(c.bytes), c.valid);
        if (c.valid)
            EXPECT_NO_THROW(FileChunk::fromFrame(c.bytes));
        else
            EXPECT_THROW(FileChunk::fromFrame(c.bytes), std::invalid_argument);
    }
    try {
        FileChunk::fromFrame(QByteArray(23, 'x'));
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "无效的帧格式：长度小于头部大小");
    }
    try {
        FileChunk::fromFrame(frame(kId, 0, 4, "abc"));
        FAIL();
    } catch (const std::invalid_argument& error) {
        // The header's 24 bytes plus the 4 declared make 28, while 24 plus the 3 bytes of "abc"
        // make 27.
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("帧大小不匹配：期望 28，实际 27"));
    }
}

TEST(FileChunkFrame, ReadsTheTransferIdAndAnUnsignedIndex)
{
    const FileChunk chunk = FileChunk::fromFrame(frame(kId, 0xFFFFFFFFu, 2, "hi"));
    EXPECT_EQ(chunk.transferId, QStringLiteral("00112233445566778899aabbccddeeff"));
    // All 32 bits set must read as 4294967295 and not as -1, so the index has to be widened from
    // an unsigned value.
    EXPECT_EQ(chunk.chunkIndex, 4294967295LL);
    EXPECT_EQ(chunk.data, QByteArray("hi"));
    EXPECT_TRUE(FileChunk::fromFrame(frame(kId, 0, 0, {})).data.isEmpty());
}

TEST(FileChunkChecksum, IsAdler32InEightLowerCaseDigits)
{
    // Adler-32 starts with a low half of 1 and a high half of 0, hence 00000001 for no input. For
    // "a" (97) the low half becomes 98 and the high half 0 + 98, both hex 62; the leading zeros
    // must be kept.
    EXPECT_EQ(FileChunk::calculateChunkHash({}), QStringLiteral("00000001"));
    EXPECT_EQ(FileChunk::calculateChunkHash("a"), QStringLiteral("00620062"));
    EXPECT_EQ(FileChunk::calculateChunkHash("Wikipedia"), QStringLiteral("11e60398"));
}

TEST(FileChunkTransferId, IsThirtyTwoHexDigitsThatPassTheFolderShape)
{
    const QString id = FileChunk::generateTransferId();
    EXPECT_EQ(id.size(), 32);
    EXPECT_EQ(id, id.toLower());
    // The id becomes a folder name on the receiving side, so every generated id has to pass the
    // check made there.
    EXPECT_TRUE(TransferPathSanitizer::isValidTransferId(id));
    EXPECT_NE(id, FileChunk::generateTransferId());
}

TEST(ChunkGeometry, CutsFilesIntoFullChunksAndOneRest)
{
    struct Case {
        qint64 size;
        qint64 chunks;
        qint64 lastLength;
    };
    constexpr qint64 kChunk = ChunkGeometry::kSendChunkSize;
    // 10485760 bytes are exactly two chunks, so the last one is full and no empty third follows.
    // One byte more gives a third chunk of length 1.
    for (const Case& c : std::vector<Case>{{10485760, 2, kChunk}, {10485761, 3, 1}, {1, 1, 1}, {5242881, 2, 1}}) {
        SCOPED_TRACE(c.size);
        const ChunkGeometry layout(c.size, kChunk);
        EXPECT_EQ(layout.totalChunks(), c.chunks);
        const qint64 last = c.chunks - 1;
        EXPECT_EQ(layout.lengthOf(last), c.lastLength);
        EXPECT_EQ(layout.offsetOf(last), last * kChunk);
        EXPECT_TRUE(layout.isLast(last));
        // A file of one chunk has no chunk before the last, so the first condition keeps index -1
        // from being asked for.
        EXPECT_TRUE(c.chunks == 1 || !layout.isLast(last - 1));
        EXPECT_FALSE(layout.containsIndex(c.chunks));
    }
    // Offsets stay right past 4 GiB.
    const ChunkGeometry large(1229LL * kChunk + 3, kChunk);
    // 1229 full chunks are 6443499520 bytes, more than 32 bits can hold, so an offset computed in
    // 32 bits would come out wrong here.
    EXPECT_EQ(large.totalChunks(), 1230);
    EXPECT_EQ(large.offsetOf(1229), 1229LL * kChunk);
    EXPECT_EQ(large.lengthOf(1229), 3);
}

TEST(ChunkGeometry, RefusesAnnouncementsThatDescribeNoSoundFile)
{
    struct Case {
        const char* name;
        qint64 size, chunkSize, total;
        bool refused;
    };
    // 23 MiB and 5 bytes fill four chunks of 5 MiB and part of a fifth, so 5 is right. 16 MiB is
    // still allowed as a chunk size and one byte more is not. The last two cases would need 3 and
    // 2 chunks.
    const std::vector<Case> cases{
        {"sound", 23 * 1048576 + 5, 5242880, 5, false},
        {"largest chunk", 16 * 1048576, 16 * 1048576, 1, false},
        {"empty file", 0, 5242880, 0, true},
        {"negative size", -1, 5242880, 1, true},
        {"zero chunk size", 100, 0, 1, true},
        {"chunk above 16 MiB", 100, 16 * 1048576 + 1, 1, true},
        {"one chunk too few", 10485761, 5242880, 2, true},
        {"one chunk too many", 10485760, 5242880, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value in the result means refused; an empty one means the announcement is accepted.
        EXPECT_EQ(ChunkGeometry::refusalOf(c.size, c.chunkSize, c.total).has_value(), c.refused);
    }
}

TEST(TransferMessages, KeepTheirMembersInWireOrder)
{
    const TransferParties parties{QStringLiteral("t1"), QStringLiteral("me"), QStringLiteral("you")};
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(keysOf(transfer_messages::fileInfo(parties, QStringLiteral("a.txt"), 3, 1, 5242880, now)),
              QString("type protocolVersion transferId filename size totalChunks chunkSize timestamp senderId receiverId")
                  .split(u' '));
    EXPECT_EQ(keysOf(transfer_messages::fileChunkMeta(parties, 0, 3, 0, true, QStringLiteral("x"), 1)),
              QString("type protocolVersion transferId chunkIndex chunkSize offset isLast checksum timestamp senderId "
                      "receiverId")
                  .split(u' '));
    const Json complete = transfer_messages::transferComplete(parties, QStringLiteral("a.txt"), 1, now);
    EXPECT_EQ(keysOf(complete),
              QString("type protocolVersion transferId filename totalChunks hash timestamp senderId receiverId").split(u' '));
    // The member is present with a null value and not left out, as the list of keys above also
    // shows.
    EXPECT_TRUE(complete["hash"].is_null());
    const Json cancel = transfer_messages::cancelTransfer(parties, QStringLiteral("timeout"), now);
    EXPECT_EQ(keysOf(cancel),
              QString("type protocolVersion transferId reason timestamp senderId receiverId").split(u' '));
    EXPECT_EQ(cancel["protocolVersion"], "1.0");

    // The plain bytes, the encrypted bytes and the iv are given separately. The checksum below is
    // that of the plain "abc", while "cipher" goes out in base64 as Y2lwaGVy.
    ChunkEncodeInput input{"abc", "cipher", QByteArray(24, 'n'), 2, 3, 10485760, true, parties, now.toUTC()};
    const EncodedChunk encoded = transfer_messages::encodeChunkInBackground(input);
    const Json chunk = *json::parse(encoded.jsonText);
    EXPECT_EQ(keysOf(chunk), QString("type protocolVersion transferId chunkIndex chunkSize offset isLast checksum "
                                     "ciphertext iv timestamp senderId receiverId")
                                 .split(u' '));
    EXPECT_EQ(encoded.checksum, FileChunk::calculateChunkHash("abc"));
    EXPECT_EQ(chunk["checksum"], encoded.checksum.toStdString());
    EXPECT_EQ(chunk["ciphertext"], "Y2lwaGVy");
    // The time was passed in as UTC, so its text must end in Z; a local time would be written
    // without it.
    EXPECT_TRUE(json::toQString(chunk["timestamp"].get<std::string>()).endsWith(u'Z'));
}
