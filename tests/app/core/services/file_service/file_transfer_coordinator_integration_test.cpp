// The receive side of the real LAN server on 127.0.0.1, fed by two devices that are both let
// in: announcements are attributed to the connection, checked and sanitised; chunks (encrypted
// or binary frames) are checked before anything is written and only the announcing device may
// feed, cancel or finish its transfer; a device that runs as many receives as are taken at once
// is refused more; a closing connection ends only the receives it announced for the id that
// clients without one share. The send side's verdict: the receiver's refusal of the whole file
// fails our send.

#include "app/core/services/file_service/file_chunk.h"
#include "app/core/services/file_service/file_transfer_config.h"
#include "app/core/utils/base64.h"
#include "tests/support/envelope_client.h"
#include "tests/support/file_content.h"
#include "tests/support/log_capture.h"
#include "tests/support/messaging_node.h"
#include "tests/support/pairing_peer.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace tavlimo;
using test::EnvelopeClient;
using test::waitUntil;

namespace {

// 32 hex digits, so it decodes to the 16 id bytes that binaryFrame() puts at the front of a frame.
const QString kId = QStringLiteral("00112233445566778899aabbccddeeff");
const QByteArray kContent("aaaabbbbzz");

struct Coordinator : ::testing::Test {
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can take both phones
    // as connected and admitted.
    void SetUp() override
    {
        ASSERT_TRUE(node.start());
        ASSERT_TRUE(phoneA.connect());
        ASSERT_TRUE(phoneB.connect());
    }

    // The claimed sender is separate from the connection that carries the message, so a test can
    // let one phone name the other. Static, because the test outside this fixture uses it too.
    static Json fileInfo(const QString& transferId, const QString& name, qint64 size, const QString& claimedSender)
    {
        return Json{{"type", "file_info"},      {"protocolVersion", "1.0"}, {"transferId", json::toStd(transferId)},
                    {"filename", json::toStd(name)}, {"size", size},        {"chunkSize", 4},
                    {"senderId", json::toStd(claimedSender)}};
    }
    // Announces kContent from phone A (chunks of 4: "aaaa", "bbbb", "zz") and waits for the answer.
    void announce()
    {
        phoneA.sendSealed(fileInfo(kId, QStringLiteral("notes.txt"), kContent.size(), phoneA.deviceId));
        // The chunk helpers need the transfer to exist on the node, so the wait makes sure of it
        // before any chunk is sent.
        ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("file_info_ack")));
    }
    // mid() stops at the end of the content: piece(2) is "zz", two bytes and not four, which is
    // the right size for the last chunk.
    QByteArray piece(qint64 index) const { return kContent.mid(index * 4, 4); }

    // An "encrypted_file_chunk" of `phone`, encrypted for the node with the phone's own keys.
    Json encryptedChunk(EnvelopeClient& phone, qint64 index, const QByteArray& bytes,
                        std::optional<QString> checksum = std::nullopt) const
    {
        const auto sealed = phone.keys.crypto.encryptBinaryRawWithPeerKey(node.keys->getPublicKeyPem().value_or(QString()), bytes);
        // The checksum covers the plain bytes, not the ciphertext. Passing one explicitly replaces
        // the computed value and so makes a chunk that decrypts well but fails its check.
        return Json{{"type", "encrypted_file_chunk"},
                    {"transferId", json::toStd(kId)},
                    {"chunkIndex", index},
                    {"checksum", json::toStd(checksum.value_or(FileChunk::calculateChunkHash(bytes)))},
                    {"ciphertext", json::toStd(base64::encode(sealed->ciphertext))},
                    {"iv", json::toStd(base64::encode(sealed->nonce))},
                    {"senderId", json::toStd(phone.deviceId)}};
    }
    static QByteArray binaryFrame(qint64 index, const QByteArray& payload)
    {
        // Layout: 16 id bytes, then the index and the payload length as 4 bytes each in big-endian
        // order, then the payload. The frame of piece(2) has 16 + 4 + 4 + 2 = 26 bytes. append()
        // copies number, so the buffer can be reused for the length.
        QByteArray frame = QByteArray::fromHex(kId.toLatin1());
        char number[4];
        qToBigEndian(quint32(index), number);
        frame.append(number, 4);
        qToBigEndian(quint32(payload.size()), number);
        frame.append(number, 4);
        return frame + payload;
    }
    // The node's chunk verdicts to `phone`, as (index, match) pairs.
    static std::vector<std::pair<qint64, bool>> verdicts(const EnvelopeClient& phone)
    {
        // Kept in order of arrival with repeats, so a chunk that was answered twice appears twice.
        std::vector<std::pair<qint64, bool>> out;
        for (const Json& reply : phone.opened(QStringLiteral("chunk_received")))
            out.emplace_back(reply["chunkIndex"].get<qint64>(), reply["checksumMatch"].get<bool>());
        return out;
    }
    QString partial() const { return node.root + QStringLiteral("/tmp/transfers/") + kId + QStringLiteral("/notes.txt.partial"); }
    QString finalFile() const { return node.root + QStringLiteral("/receive_files/") + kId + QStringLiteral("/notes.txt"); }
    std::optional<MessageModel> chat() const { return node.store->getMessageByTransferId(kId); }
    std::shared_ptr<FileTransferJob> job() const { return node.files->transfers().getJobByKey(kId); }
    // Lets the node take in what was sent and shows that nothing else arrived meanwhile.
    void roundTrip(EnvelopeClient& phone)
    {
        // The replies seen so far are counted first, because an earlier heartbeat's reply would
        // otherwise satisfy the wait at once and prove nothing.
        const int before = int(phone.opened(QStringLiteral("heartbeat_reply")).size());
        phone.sendSealed(Json{{"type", "heartbeat"}, {"senderId", json::toStd(phone.deviceId)}});
        ASSERT_TRUE(phone.waitForOpened(QStringLiteral("heartbeat_reply"), before + 1));
    }

    test::LogCapture logs;
    // Declared before the phones, which are built with a reference to it: members are initialised
    // in this order and destroyed in reverse, so the phones go first.
    test::MessagingNode node{test::findFreePortBlock(10)};
    EnvelopeClient phoneA{node, QStringLiteral("phone_a"), QStringLiteral("Phone A")};
    EnvelopeClient phoneB{node, QStringLiteral("phone_b"), QStringLiteral("Phone B")};
};

} // namespace

TEST_F(Coordinator, AnnouncementsAreAttributedToTheConnectionCheckedAndSanitised)
{
    // The id becomes a directory name under the transfers folder, so one that climbs out with ".."
    // is refused before a job exists.
    phoneA.sendSealed(fileInfo(QStringLiteral("../escape"), QStringLiteral("x"), 10, phoneA.deviceId));
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("file_info_ack")));
    const Json refused = phoneA.opened(QStringLiteral("file_info_ack")).back();
    EXPECT_EQ(refused["accepted"], false);
    EXPECT_EQ(refused["reason"], "invalid_transfer_id");
    EXPECT_TRUE(node.files->transfers().getActiveTransfers().isEmpty());

    // Claiming to be phone B changes nothing: the transfer is phone A's.
    phoneA.sendSealed(fileInfo(kId, QStringLiteral("reports/CON.txt"), 10, phoneB.deviceId));
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("file_info_ack"), 2));
    const Json accepted = phoneA.opened(QStringLiteral("file_info_ack")).back();
    EXPECT_EQ(accepted["accepted"], true);
    // The node states its own 1 MiB here, but the job keeps the sender's chunk size of 4: 10 bytes
    // make 4 + 4 + 2, three chunks.
    EXPECT_EQ(accepted["supportedChunkSize"], 1048576);
    EXPECT_EQ(accepted["receiverId"], "phone_a");
    ASSERT_TRUE(chat());
    EXPECT_EQ(chat()->senderId(), QStringLiteral("phone_a"));
    // The directory part is dropped, and CON, a reserved device name on Windows, gets a leading
    // underscore.
    EXPECT_EQ(chat()->file()->name(), QStringLiteral("_CON.txt"));
    EXPECT_EQ(job()->totalChunks(), 3) << "the count follows the sender's chunk size";

    // Announced again: by its sender it is confirmed again, by anyone else turned away; the
    // partial file is never emptied.
    QFile written(node.root + QStringLiteral("/tmp/transfers/") + kId + QStringLiteral("/_CON.txt.partial"));
    // ReadWrite does not truncate the file, so this overwrites only its first four bytes. They act
    // as a marker that would vanish if a repeated announcement created the file anew.
    ASSERT_TRUE(written.open(QIODevice::ReadWrite));
    written.write("keep");
    written.close();
    phoneA.sendSealed(fileInfo(kId, QStringLiteral("reports/CON.txt"), 10, phoneA.deviceId));
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("file_info_ack"), 3));
    phoneB.sendSealed(fileInfo(kId, QStringLiteral("other.txt"), 10, phoneB.deviceId));
    // Phone B gets no refusal, only silence. The heartbeat's reply shows that the node has dealt
    // with the announcement, so the empty list below is final and not merely early.
    roundTrip(phoneB);
    EXPECT_TRUE(phoneB.opened(QStringLiteral("file_info_ack")).empty());
    EXPECT_EQ(job()->senderDeviceId(), QStringLiteral("phone_a"));
    EXPECT_EQ(test::fileContent(written.fileName()).left(4), QByteArray("keep"));
    // The repeated announcement reuses the first chat message and does not add a second one.
    EXPECT_EQ(node.store->getMessagesForDevice(QStringLiteral("phone_a")).size(), 1);

    // Without a chunk size there is no receive and no answer.
    phoneA.sendSealed(Json{{"type", "file_info"}, {"transferId", "abc"}, {"filename", "f"}, {"size", 3}});
    roundTrip(phoneA);
    EXPECT_EQ(phoneA.opened(QStringLiteral("file_info_ack")).size(), 3u);
}

TEST_F(Coordinator, EncryptedChunksAreCheckedBeforeTheyAreWrittenAndCompleteOnce)
{
    announce();
    // Three bytes where chunk 0 must have four. The checksum matches these three bytes, so it is
    // the size check alone that refuses them.
    phoneA.socket().send(encryptedChunk(phoneA, 0, "aaa"));
    // The counterpart: the right bytes with a wrong checksum. Both chunks go out through the plain
    // socket, since their content is already encrypted.
    phoneA.socket().send(encryptedChunk(phoneA, 0, piece(0), QStringLiteral("00000000")));
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("chunk_received"), 2));
    const std::vector<Json> refusals = phoneA.opened(QStringLiteral("chunk_received"));
    EXPECT_EQ(refusals[0]["checksumMatch"], false);
    EXPECT_NE(refusals[0]["errorMessage"].get<std::string>().find("块数据大小"), std::string::npos);
    EXPECT_EQ(refusals[1]["errorMessage"], "校验和不匹配");

    // Phone B's chunk for phone A's transfer goes nowhere.
    phoneB.socket().send(encryptedChunk(phoneB, 0, piece(0)));
    roundTrip(phoneB);
    EXPECT_TRUE(phoneB.opened(QStringLiteral("chunk_received")).empty());
    EXPECT_FALSE(job()->isChunkReceived(0));

    // Chunk 0 is sent again after its two refusals and is now accepted: a refused chunk leaves its
    // place open.
    for (qint64 index : {0, 1, 2})
        phoneA.socket().send(encryptedChunk(phoneA, index, piece(index)));
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("transfer_confirmed")));
    // Two refusals and three acceptances. Phone B's attempt adds nothing to the count.
    EXPECT_EQ(verdicts(phoneA).size(), 5u);
    const Json confirmed = phoneA.opened(QStringLiteral("transfer_confirmed")).front();
    EXPECT_EQ(confirmed["success"], true);
    EXPECT_EQ(confirmed["encrypted"], true);
    EXPECT_EQ(json::stringField(confirmed, "filePath"), finalFile());
    EXPECT_EQ(test::fileContent(finalFile()), kContent);
    EXPECT_EQ(chat()->file()->status(), FileMessageStatus::completed);

    // A late duplicate is confirmed again, without a path.
    phoneA.socket().send(encryptedChunk(phoneA, 2, piece(2)));
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("transfer_confirmed"), 2));
    EXPECT_FALSE(phoneA.opened(QStringLiteral("transfer_confirmed")).back().contains("filePath"));
    EXPECT_EQ(verdicts(phoneA).back(), (std::pair<qint64, bool>{2, true}));
}

TEST_F(Coordinator, BinaryFramesSpeakOnlyForTheDeviceOfTheirConnection)
{
    announce();
    // A binary frame has no field for a checksum, so each chunk's checksum is announced beforehand
    // in a "file_chunk_meta".
    for (qint64 index : {0, 1, 2}) {
        phoneA.sendSealed(Json{{"type", "file_chunk_meta"}, {"transferId", json::toStd(kId)}, {"chunkIndex", index},
                               {"checksum", json::toStd(FileChunk::calculateChunkHash(piece(index)))},
                               {"senderId", "phone_a"}});
    }
    // Makes sure that all three checksums are known before phone B sends its frame. The frame
    // would otherwise fit in every respect, so its rejection must come from the connection it
    // arrived on.
    roundTrip(phoneA);
    phoneB.socket().sendBinary(binaryFrame(0, piece(0)));
    roundTrip(phoneB);
    EXPECT_FALSE(job()->isChunkReceived(0));
    EXPECT_TRUE(phoneB.opened(QStringLiteral("chunk_received")).empty());
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("🔒 SECURITY(L-1): 二进制文件块 来自 phone_b")));

    for (qint64 index : {0, 1, 2})
        phoneA.socket().sendBinary(binaryFrame(index, piece(index)));
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("transfer_confirmed")));
    // Gives a surplus verdict or a second confirmation time to arrive, which the exact comparisons
    // below would then catch.
    roundTrip(phoneA);
    EXPECT_EQ(verdicts(phoneA), (std::vector<std::pair<qint64, bool>>{{0, true}, {1, true}, {2, true}}));
    ASSERT_EQ(phoneA.opened(QStringLiteral("transfer_confirmed")).size(), 1u);
    const Json confirmed = phoneA.opened(QStringLiteral("transfer_confirmed")).front();
    EXPECT_EQ(confirmed["success"], true);
    // The "encrypted" field belongs to the confirmation of encrypted chunks; a receive by binary
    // frames leaves it out.
    EXPECT_FALSE(confirmed.contains("encrypted"));
    EXPECT_EQ(test::fileContent(finalFile()), kContent);
    // The file's plain content must not reach the log. The check uses "aaaa", the payload of the
    // first frame.
    EXPECT_FALSE(logs.mentions(QString::fromLatin1(piece(0))));
}

TEST_F(Coordinator, OnlyTheTransfersOwnDeviceCancelsOrFinishesIt)
{
    announce();
    // One accepted chunk puts the receive under way, so there is a partial file for the cancel at
    // the end to clean up.
    phoneA.socket().send(encryptedChunk(phoneA, 0, piece(0)));
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("chunk_received")));

    phoneB.sendSealed(Json{{"type", "cancel_transfer"}, {"transferId", json::toStd(kId)}, {"reason", "user"}});
    // A verdict is the receiver's to give; the announcing device cannot finish its own receive.
    phoneA.sendSealed(Json{{"type", "transfer_confirmed"}, {"transferId", json::toStd(kId)}, {"success", true}});
    // The two messages came over separate connections, which have no order between them, so each
    // phone needs its own round trip before the state is checked.
    roundTrip(phoneB);
    roundTrip(phoneA);
    ASSERT_TRUE(job());
    EXPECT_EQ(chat()->file()->status(), FileMessageStatus::transferring);

    phoneA.sendSealed(Json{{"type", "cancel_transfer"}, {"transferId", json::toStd(kId)}, {"senderId", "phone_a"},
                           {"receiverId", json::toStd(node.deviceId())}});
    // The cancel is given no wait for an answer here; the job's disappearance is the sign that it
    // took effect. The partial file must be gone with it, and no final file may appear.
    ASSERT_TRUE(waitUntil([&] { return !job(); }));
    EXPECT_EQ(chat()->file()->status(), FileMessageStatus::cancelled);
    EXPECT_FALSE(QFileInfo::exists(partial()));
    EXPECT_FALSE(QFileInfo::exists(finalFile()));
}

TEST_F(Coordinator, TheReceiversRefusalOfTheWholeFileFailsOurSend)
{
    const QString source = node.root + QStringLiteral("/outgoing.txt");
    test::writeFile(source, kContent);
    // The task starts at once and has to be kept in a variable, as the test asks it later whether
    // the send has ended.
    QCoro::Task<> sending = node.files->sendFile(source, phoneA.deviceId);
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("file_info")));
    const std::string id = phoneA.opened(QStringLiteral("file_info")).front()["transferId"].get<std::string>();
    const QString transferId = json::toQString(id);
    // The test plays the receiver by hand. Without this acknowledgement the send would wait for it
    // and not reach its chunk loop.
    phoneA.sendSealed(Json{{"type", "file_info_ack"}, {"transferId", id}, {"accepted", true},
                           {"receiverId", "phone_a"}});
    // Waits until a chunk is in flight, so the refusal meets a running loop and not the
    // preparation before it.
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = node.files->transfers().getJobByKey(transferId);
        return sent && !sent->inFlightChunks().isEmpty();
    }));

    // No chunk is ever confirmed, so the send can end only through this verdict. The failure shows
    // in the chat message, which stays after the job is removed.
    phoneA.sendSealed(Json{{"type", "transfer_confirmed"}, {"transferId", id}, {"success", false},
                           {"errorMessage", "disk full"}});
    ASSERT_TRUE(waitUntil([&] { return sending.isReady(); }));
    EXPECT_FALSE(node.files->transfers().getJobByKey(transferId));
    const auto message = node.store->getMessageByTransferId(transferId);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->file()->status(), FileMessageStatus::failed);
}

TEST_F(Coordinator, AnnouncementsBeyondWhatRunsAtOnceAreRefused)
{
    constexpr int bound = FileTransferConfig::kMaxRunningReceivesPerPeer;
    // Runs one past the limit on purpose. The ids are the counter in hex, padded with zeros to 32
    // digits, so i = 10 becomes 30 zeros and "0a"; all are valid and distinct.
    for (int i = 0; i <= bound; ++i)
        phoneA.sendSealed(fileInfo(QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')), QStringLiteral("f.txt"), 10,
                                   phoneA.deviceId));
    ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("file_info_ack"), bound + 1));
    const std::vector<Json> acks = phoneA.opened(QStringLiteral("file_info_ack"));
    // No chunks are sent, so none of the receives ends and frees a place. Exactly the first
    // kMaxRunningReceivesPerPeer are accepted, and the last answer is the refusal.
    EXPECT_EQ(std::count_if(acks.begin(), acks.end(), [](const Json& ack) { return ack["accepted"] == true; }), bound);
    const Json refused = acks.back();
    EXPECT_EQ(refused["accepted"], false);
    EXPECT_EQ(refused["readyForTransfer"], false);
    const QString refusedId = json::toQString(refused["transferId"].get<std::string>());
    EXPECT_FALSE(node.files->transfers().getJobByKey(refusedId));
    EXPECT_FALSE(node.store->getMessageByTransferId(refusedId)) << "a refused announcement leaves no chat message";

    // The limit counts per device: phone A's full set leaves phone B's places untouched.
    phoneB.sendSealed(fileInfo(kId, QStringLiteral("notes.txt"), 10, phoneB.deviceId));
    ASSERT_TRUE(phoneB.waitForOpened(QStringLiteral("file_info_ack")));
    EXPECT_EQ(phoneB.opened(QStringLiteral("file_info_ack")).front()["accepted"], true) << "another device's place";
}

// A client whose description names no id gets the one id "web_device_browser" that all such
// clients share: here one browser that reaches the device at two addresses, and a phone. Only
// the connection tells their receives apart, and one closing ends none of the others'.
TEST(CoordinatorConnections, AClosingConnectionEndsOnlyTheReceivesItAnnounced)
{
    test::MessagingNode node{test::findFreePortBlock(10)};
    ASSERT_TRUE(node.start());
    const QString shared = QStringLiteral("web_device_browser");
    // Three loopback addresses stand for three places on the network. The first two belong to one
    // browser, hence the same id and, below, the same keys.
    test::PairingPeer first{node, shared, QHostAddress(QStringLiteral("127.0.0.21"))};
    test::PairingPeer second{node, shared, QHostAddress(QStringLiteral("127.0.0.22"))};
    test::PairingPeer phone{node, QStringLiteral("web_phone_c"), QHostAddress(QStringLiteral("127.0.0.23"))};
    second.keys = first.keys;
    // Set before connecting, because it decides whether the client names an id of its own. Without
    // one, both fall back to the shared id.
    first.describesItself = second.describesItself = false;
    // The order matters: the first admission makes the browser's key trusted, and only then does
    // the second connection get a "trust_challenge".
    ASSERT_TRUE(first.connectAndAdmit());
    // The browser is trusted now: at its second address it proves its key instead of a code.
    ASSERT_TRUE(second.connect());
    ASSERT_TRUE(second.client.waitForType(QStringLiteral("trust_challenge")));
    ASSERT_TRUE(second.admit());
    ASSERT_TRUE(phone.connectAndAdmit());

    // Each peer announces 10 bytes and sends no chunk, so its receive stays active until something
    // else ends it.
    const auto announce = [&](test::PairingPeer& peer, const QString& transferId) {
        peer.client.sendJson(peer.envelope(Coordinator::fileInfo(transferId, QStringLiteral("f.txt"), 10, peer.deviceId)));
    };
    const QString ofFirst = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const QString ofSecond = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    const QString ofPhone = QStringLiteral("cccccccccccccccccccccccccccccccc");
    announce(first, ofFirst);
    announce(second, ofSecond);
    announce(phone, ofPhone);
    FileTransferManager& transfers = node.files->transfers();
    ASSERT_TRUE(waitUntil([&] { return transfers.getActiveTransfers().size() == 3; }));
    // Both receives carry the same sender id, so cleaning up by device id alone would end the
    // second browser connection's receive as well.
    EXPECT_EQ(transfers.getJobByKey(ofFirst)->senderDeviceId(), shared);
    EXPECT_EQ(transfers.getJobByKey(ofSecond)->senderDeviceId(), shared);

    // Counted before the abort, so that the wait can recognise the moment when the server has
    // dropped exactly one connection.
    const qsizetype connections = node.server->connectionManager().allConnections().size();
    // abort() closes the socket at once, without a closing handshake, like a browser that loses
    // its network. The cleanup must not depend on a goodbye message.
    first.client.socket.abort();
    ASSERT_TRUE(waitUntil([&] { return node.server->connectionManager().allConnections().size() == connections - 1; }));
    EXPECT_FALSE(transfers.getJobByKey(ofFirst)) << "the closed connection's own receive ends";
    // The message stays in the chat as cancelled, although its job is gone.
    EXPECT_EQ(node.store->getMessageByTransferId(ofFirst)->file()->status(), FileMessageStatus::cancelled);
    EXPECT_TRUE(transfers.getJobByKey(ofSecond)) << "another connection with the shared id keeps its receive";
    EXPECT_TRUE(transfers.getJobByKey(ofPhone)) << "so does another device";
}
