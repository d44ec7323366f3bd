// A device under a real descriptor limit (RLIMIT_NOFILE 1024, as `ulimit -n 1024` leaves it),
// each device a process of its own (AnnouncementFloodDevice.Serve): one paired device announces
// far more files than anyone sends at once. Each receive holds its partial file open, so only a
// bounded number are taken and the rest are refused; afterwards the flooded device still answers
// its page, and another paired device's file arrives whole.

#include "app/core/services/file_service/chunk_geometry.h"
#include "app/core/services/file_service/file_chunk.h"
#include "app/core/services/file_service/file_transfer_config.h"
#include "app/core/utils/iso_time.h"
#include "tests/app/core/services/web_server/server_test_support.h"
#include "tests/support/device_process.h"
#include "tests/support/transfer_commands.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace tavlimo;
using test::DeviceProcess;

namespace {

// A non-empty value makes a run of the test binary a device process: isDevice() reads it, Serve
// runs only with it, and the AnnouncementFlood tests run only without it.
const QString kRole = QStringLiteral("TAVLIMO_FLOOD_DEVICE");
// Has to spell the suite and name of the Serve test below exactly, because the device processes
// are started by this string; renaming the test means changing it here too.
const QString kRoleTest = QStringLiteral("AnnouncementFloodDevice.Serve");
const QString kDescriptorLimit = QStringLiteral("TAVLIMO_FLOOD_NOFILE");
// More than the 1024 descriptors the target is limited to, so one open file for each announcement
// could not fit.
constexpr int kAnnouncements = 1100;

bool isDevice()
{
    return !qEnvironmentVariableIsEmpty(kRole.toLatin1());
}

// Counts the links in Linux's /proc/self/fd. QDir::System is needed because the links of sockets
// and pipes point at no real file and would otherwise be left out. The descriptor opened for the
// listing itself may be counted too, which cancels out when two readings are subtracted.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// The flooding side's verbs besides the transfer commands:
//   ANNOUNCE <peer> <count> → count "file_info" to the peer, one transfer each; once every one
//                             is answered: "ANNOUNCED <accepted> <refused>"
//   FDS                     → "FDS <open descriptors> <descriptor limit>"
class FloodCommands {
public:
    // The lambda captures this, so the connection is tied to subscriptions_ and ends with this
    // object. Acks are counted by type alone, not by transfer id, so the totals are meaningful for
    // one ANNOUNCE at a time.
    explicit FloodCommands(test::MessagingNode& node) : node_(node)
    {
        QObject::connect(node_.server.get(), &WebServerService::messages, &subscriptions_,
                         [this](const InboundMessage& inbound) {
            const Json& message = inbound.fields();
            // Past this check, an ack whose "accepted" is missing or is not a boolean counts as
            // refused.
            if (json::stringField(message, "type") != QStringLiteral("file_info_ack"))
                return;
            (json::boolField(message, "accepted").value_or(false) ? accepted_ : refused_) += 1;
        });
    }

    // Returns false for a verb it does not know, which lets Serve offer the same line to the
    // transfer commands.
    bool handle(const QString& verb, const QString& rest)
    {
        if (verb == QLatin1String("FDS")) {
            rlimit descriptors{};
            getrlimit(RLIMIT_NOFILE, &descriptors);
            test::DeviceProcessPeer::say(QStringLiteral("FDS %1 %2").arg(openDescriptors()).arg(qint64(descriptors.rlim_cur)));
        } else if (verb == QLatin1String("ANNOUNCE")) {
            // For "ANNOUNCE abc 1100" the rest is "abc 1100": section 0 is the peer and what
            // follows is the count. A count that is no number becomes 0, and the reply is then
            // "ANNOUNCED 0 0".
            announce(rest.section(u' ', 0, 0), rest.section(u' ', 1).toInt());
        } else {
            return false;
        }
        return true;
    }

private:
    void announce(const QString& peer, int count)
    {
        // Zeroed before the first send, so that acks of an earlier run are not added and no ack of
        // this one is wiped.
        accepted_ = refused_ = 0;
        for (int i = 0; i < count; ++i) {
            // Each announcement has a fresh transfer id and its own file name, so none repeats
            // another. Its single one-byte chunk is not sent here, so an accepted receive is left
            // waiting for data.
            const Json info{{"type", "file_info"},
                            {"protocolVersion", "1.0"},
                            {"transferId", json::toStd(FileChunk::generateTransferId())},
                            {"filename", json::toStd(QStringLiteral("flood_%1.bin").arg(i))},
                            {"size", 1},
                            {"totalChunks", 1},
                            {"chunkSize", ChunkGeometry::kSendChunkSize},
                            {"senderId", json::toStd(node_.deviceId())},
                            {"timestamp", json::toStd(iso_time::formatLocal(QDateTime::currentDateTime()))}};
            node_.server->sendToDevice(peer, info);
        }
        // Gives up after 120 s, inside the 180 s the test waits for the reply. The counts are
        // reported even then, so missing acks show up as wrong numbers rather than as silence.
        test::waitUntil([&] { return accepted_ + refused_ >= count; }, 120000);
        test::DeviceProcessPeer::say(QStringLiteral("ANNOUNCED %1 %2").arg(accepted_).arg(refused_));
    }

    test::MessagingNode& node_;
    int accepted_ = 0;
    int refused_ = 0;
    // Declared last and so destroyed first: the connection is gone before the counters it writes
    // to.
    QObject subscriptions_;
};

// Skipped in a device process, which would otherwise start device processes of its own.
struct AnnouncementFlood : ::testing::Test {
    void SetUp() override
    {
        if (isDevice())
            GTEST_SKIP();
    }
    QTemporaryDir sources;
};

} // namespace

TEST(AnnouncementFloodDevice, Serve)
{
    if (!isDevice())
        GTEST_SKIP() << "runs only as a device process of AnnouncementFlood";
    // Lowered before the device is built: its socket caps are fitted to the limit it starts with.
    if (const int limit = qEnvironmentVariableIntValue(kDescriptorLimit.toLatin1()); limit > 0) {
        // The current limits are read first so that only the soft limit changes and the hard limit
        // is written back as it was. A failed assertion leaves the test before a device is built.
        rlimit descriptors{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &descriptors), 0);
        descriptors.rlim_cur = rlim_t(limit);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &descriptors), 0);
    }
    // The node belongs to peer, and FloodCommands keeps a reference to it, so peer is declared
    // first and destroyed last.
    test::DeviceProcessPeer peer;
    test::TransferCommands transfers(peer.node);
    FloodCommands flood(peer.node);
    peer.run([&](const QString& verb, const QString& rest) {
        return flood.handle(verb, rest) || transfers.handle(verb, rest);
    });
}

TEST_F(AnnouncementFlood, OnePeersAnnouncementsCannotTakeTheDescriptorsOthersNeed)
{
    // Only the target gets the low limit; the flooder runs with whatever it inherits.
    DeviceProcess target(kRoleTest, kRole, {{kDescriptorLimit, QStringLiteral("1024")}});
    DeviceProcess flooder(kRoleTest, kRole);
    QString error;
    const auto flooding = test::pairDevices(target, flooder, &error);
    ASSERT_TRUE(flooding) << error.toStdString();
    // A reply such as "FDS 40 1024" splits into the verb, the open descriptors and the limit.
    // Checking the limit first proves that the lowering took effect before the flood relies on it.
    const QStringList descriptors = target.ask(QStringLiteral("FDS"), QStringLiteral("FDS")).split(u' ');
    ASSERT_EQ(descriptors.value(2), QStringLiteral("1024"));
    const int before = descriptors.value(1).toInt();

    const QStringList answered
        = flooder.ask(QStringLiteral("ANNOUNCE %1 %2").arg(flooding->firstId).arg(kAnnouncements),
                      QStringLiteral("ANNOUNCED"), 180000)
              .split(u' ');
    // Guards the indexing below, which needs all three parts.
    ASSERT_EQ(answered.size(), 3) << answered.join(u' ').toStdString();
    EXPECT_EQ(answered[1].toInt(), FileTransferConfig::kMaxRunningReceivesPerPeer);
    EXPECT_EQ(answered[2].toInt(), kAnnouncements - FileTransferConfig::kMaxRunningReceivesPerPeer)
        << "every refused announcement is answered with a refusal";
    const int during = target.ask(QStringLiteral("FDS"), QStringLiteral("FDS")).section(u' ', 1, 1).toInt();
    std::printf("[ descriptors ] before the flood %d, with the flood's receives running %d (limit 1024)\n", before,
                during);
    // Allows one descriptor for each running receive and 8 more for whatever else opened
    // meanwhile.
    EXPECT_LE(during - before, FileTransferConfig::kMaxRunningReceivesPerPeer + 8);
    EXPECT_EQ(target.ask(QStringLiteral("JOBS"), QStringLiteral("JOBS")),
              QStringLiteral("JOBS %1").arg(FileTransferConfig::kMaxRunningReceivesPerPeer));

    // Fetched with the accepted receives still running, as the JOBS count has just shown.
    const test::RawResponse page = test::get(flooding->firstPort, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("<html")) << page.body.left(200).toStdString();

    // Another device, paired now, sends a file: its announcement is accepted and the file lands.
    DeviceProcess other(kRoleTest, kRole);
    {
        // Pairs step by step: wait for READY, dial the target's port, be asked for a code, read
        // that code from the target and enter it. The answer has to name the target's id.
        ASSERT_TRUE(other.expect(QStringLiteral("READY")).startsWith(QStringLiteral("READY ")));
        ASSERT_EQ(other.ask(QStringLiteral("DIAL %1").arg(flooding->firstPort), QStringLiteral("NEED_CODE")),
                  QStringLiteral("NEED_CODE"));
        const QString code = target.ask(QStringLiteral("CODE"), QStringLiteral("CODE")).section(u' ', 1);
        ASSERT_EQ(other.ask(QStringLiteral("ENTER ") + code, QStringLiteral("PAIRED")),
                  QStringLiteral("PAIRED ") + flooding->firstId);
    }
    const QString source = sources.filePath(QStringLiteral("after-the-flood.txt"));
    ASSERT_FALSE(test::writeFile(source, QByteArray(300000, 'x')).isEmpty());
    // The id from "SENDING <id>" picks out this transfer's closing lines on both sides, so the
    // flood's transfers cannot be mistaken for it.
    const QString transferId
        = other.ask(QStringLiteral("SENDFILE %1 %2").arg(flooding->firstId, source), QStringLiteral("SENDING"))
              .section(u' ', 1);
    EXPECT_EQ(other.expect(QStringLiteral("SENT ") + transferId, 60000), QStringLiteral("SENT %1 ok").arg(transferId));
    EXPECT_TRUE(target.expect(QStringLiteral("FINAL ") + transferId, 60000)
                    .startsWith(QStringLiteral("FINAL %1 completed").arg(transferId)));
}
