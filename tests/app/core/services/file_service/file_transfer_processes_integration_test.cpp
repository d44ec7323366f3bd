// Files between two devices in two processes over 127.0.0.1, each process the test program run
// again as a device with the library's real services (TransferPeerProcess.Serve): whole files
// both ways, cancellation from either side, and a receiver killed in the middle.

#include "tests/support/device_process.h"
#include "tests/support/transfer_commands.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tavlimo;
using test::DeviceProcess;

namespace {

// A non-empty value of this environment variable turns a run of the test program into a device;
// without it the program runs the tests that start such devices.
const QString kPeerRole = QStringLiteral("TAVLIMO_TRANSFER_PEER");
// Must match the suite and name of the Serve test below, because the child process is told by this
// text which test to run. Rename both together.
const QString kPeerTest = QStringLiteral("TransferPeerProcess.Serve");
// Names the folder a device process works in. The kill test sets it to give two successive
// processes the same home.
const QString kHomeVariable = QStringLiteral("TAVLIMO_NODE_HOME");
constexpr qint64 kMiB = 1024 * 1024;

bool isPeer()
{
    return !qEnvironmentVariableIsEmpty(kPeerRole.toLatin1());
}

// Random content, so that a misplaced chunk changes the digest.
QString writeRandomFile(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(int(kMiB), Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        // The last step takes only what is left: 23 MiB + 12345 bytes are 23 full blocks and one
        // of 12345. The whole block is refilled each round, even for a one-byte file.
        const qint64 step = std::min<qint64>(block.size(), size - written);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        file.write(block.constData(), step);
        written += step;
    }
    // Closing flushes the buffered bytes; the digest is read through the path, so it would
    // otherwise miss those still in memory.
    file.close();
    return test::sha256Of(path);
}

// Content does not matter: a sparse file of the size.
void writeSparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.resize(size);
}

// Takes everything after the first space, so spaces inside the JSON survive. A reply that does not
// parse becomes an empty list and then fails as a missing entry rather than here.
Json listing(const QString& line)
{
    return json::parse(line.section(u' ', 1)).value_or(Json::array());
}

// The received file of `transferId` in a RECEIVED listing, or null.
Json receivedEntry(const Json& list, const QString& transferId)
{
    for (const Json& entry : list) {
        // Received paths have the form "id/stored name". Including the slash makes the whole
        // folder name match, not just its beginning.
        if (json::stringField(entry, "path").value_or(QString()).startsWith(transferId + u'/'))
            return entry;
    }
    return nullptr;
}

// Starts a send and returns the transfer id from the "SENDING id" reply, without waiting for the
// file to arrive. The id is the key for all later questions about this transfer.
QString sendFile(DeviceProcess& device, const QString& peer, const QString& path)
{
    return device.ask(QStringLiteral("SENDFILE %1 %2").arg(peer, path), QStringLiteral("SENDING")).section(u' ', 1);
}

// Polls the receiver until the transfer shows progress, so a cancel or kill lands mid-way.
bool waitForProgress(DeviceProcess& receiver, const QString& transferId)
{
    return test::waitUntil(
        [&] {
            // The reply splits into the word STATUS, the id, the state and the progress. value()
            // yields an empty string for a missing field, which reads as "not yet", so a short
            // reply leads to another poll instead of an out-of-range access.
            const QStringList status = receiver.ask(QStringLiteral("STATUS ") + transferId, QStringLiteral("STATUS ") + transferId).split(u' ');
            return status.value(2) == QLatin1String("transferring") && status.value(3).toDouble() > 0;
        },
        60000);
}

// Counts hidden files too, so a leftover cannot escape by its name. A folder that does not exist
// gives 0 as well.
int filesBelow(const QString& folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

struct TransferProcesses : ::testing::Test {
    // A device process must not start device processes of its own, so in that role the tests of
    // this fixture are skipped before their bodies run.
    void SetUp() override
    {
        if (isPeer())
            GTEST_SKIP();
    }
    // A failed ASSERT leaves only this function, not the test that called it. Every caller
    // therefore has to check HasFatalFailure() before it uses the ids. firstId belongs to a and
    // secondId to b.
    void pair(DeviceProcess& a, DeviceProcess& b)
    {
        QString error;
        const auto paired = test::pairDevices(a, b, &error);
        ASSERT_TRUE(paired) << error.toStdString();
        firstId = paired->firstId;
        secondId = paired->secondId;
    }

    QTemporaryDir sources;
    QString firstId, secondId;
};

} // namespace

TEST(TransferPeerProcess, Serve)
{
    if (!isPeer())
        GTEST_SKIP() << "runs only as a device process of TransferProcesses";
    // The commands work on the peer's node, so the peer is declared first and outlives them.
    test::DeviceProcessPeer peer(qEnvironmentVariable(kHomeVariable.toLatin1()));
    test::TransferCommands commands(peer.node);
    peer.run(commands.handler());
}

TEST_F(TransferProcesses, FilesBothWaysArriveWholeUnderSanitisedNames)
{
    DeviceProcess first(kPeerTest, kPeerRole), second(kPeerTest, kPeerRole);
    pair(first, second);
    if (HasFatalFailure())
        return;

    struct Case {
        QString name;       // as the sender's file is called
        QString storedName; // as the receiver stores it
        qint64 size;
        bool fromSecond;
    };
    // The names cover a character that is replaced ('?' becomes '_') beside one that is kept
    // ('#'), and a reserved Windows device name, which gets a leading underscore. The sizes run
    // from a single byte to files just past a whole number of MiB, so the end of a file is tested
    // as well as its full blocks.
    const std::vector<Case> cases{
        {QStringLiteral("large.bin"), QStringLiteral("large.bin"), 23 * kMiB + 12345, true},
        {QStringLiteral("one.byte"), QStringLiteral("one.byte"), 1, true},
        {QStringLiteral("a#b?.txt"), QStringLiteral("a#b_.txt"), 4000, true},
        {QStringLiteral("CON.txt"), QStringLiteral("_CON.txt"), 1, false},
        {QStringLiteral("back.bin"), QStringLiteral("back.bin"), 11 * kMiB + 1, false},
    };
    struct Sent {
        QString transferId, digest;
        const Case* what;
    };
    // Each entry points into cases, which is const and never reallocates, so the pointers stay
    // valid while this vector grows.
    std::vector<Sent> sent;
    // All sends are started before any is waited for, so transfers in both directions can overlap.
    for (const Case& c : cases) {
        // Each file gets a folder of its own, numbered 0 to 4 by the sends made so far.
        const QString folder = sources.filePath(QString::number(sent.size()));
        QDir().mkpath(folder);
        const QString path = folder + u'/' + c.name;
        const QString digest = writeRandomFile(path, c.size);
        DeviceProcess& sender = c.fromSecond ? second : first;
        const QString transferId = sendFile(sender, c.fromSecond ? firstId : secondId, path);
        // Checked at once because every later step looks for lines containing this id; a malformed
        // one would otherwise surface only as a long timeout.
        ASSERT_EQ(transferId.size(), 32) << transferId.toStdString();
        sent.push_back({transferId, digest, &c});
    }
    for (const Sent& s : sent) {
        DeviceProcess& sender = s.what->fromSecond ? second : first;
        DeviceProcess& receiver = s.what->fromSecond ? first : second;
        EXPECT_EQ(sender.expect(QStringLiteral("SENT ") + s.transferId, 120000), QStringLiteral("SENT %1 ok").arg(s.transferId));
        EXPECT_TRUE(sender.expect(QStringLiteral("FINAL ") + s.transferId, 60000).startsWith(QStringLiteral("FINAL %1 completed").arg(s.transferId)));
        EXPECT_TRUE(receiver.expect(QStringLiteral("FINAL ") + s.transferId, 60000).startsWith(QStringLiteral("FINAL %1 completed").arg(s.transferId)));
    }

    const Json onFirst = listing(first.ask(QStringLiteral("RECEIVED"), QStringLiteral("RECEIVED")));
    const Json onSecond = listing(second.ask(QStringLiteral("RECEIVED"), QStringLiteral("RECEIVED")));
    // The total catches a file stored twice or one nobody sent, which the lookups by id below
    // would not notice.
    EXPECT_EQ(onFirst.size() + onSecond.size(), cases.size());
    for (const Sent& s : sent) {
        SCOPED_TRACE(s.what->name.toStdString());
        DeviceProcess& sender = s.what->fromSecond ? second : first;
        DeviceProcess& receiver = s.what->fromSecond ? first : second;
        // A file sent by the second device is looked up on the first, and the other way round.
        const Json entry = receivedEntry(s.what->fromSecond ? onFirst : onSecond, s.transferId);
        ASSERT_TRUE(entry.is_object());
        EXPECT_EQ(json::stringField(entry, "path"), s.transferId + u'/' + s.what->storedName);
        EXPECT_EQ(json::integerField(entry, "size"), s.what->size);
        EXPECT_EQ(json::stringField(entry, "sha256"), s.digest);
        EXPECT_EQ(json::boolField(entry, "executable"), false);

        // The third field of the reply lists the states in order, the fourth counts progress
        // reports strictly between 0 and 1.
        const QStringList sendHistory = sender.ask(QStringLiteral("HISTORY ") + s.transferId, QStringLiteral("HISTORY")).split(u' ');
        const QStringList receiveHistory = receiver.ask(QStringLiteral("HISTORY ") + s.transferId, QStringLiteral("HISTORY")).split(u' ');
        // Only the sender passes through "preparing"; the receiver's history begins with the
        // transfer itself. Comparing the whole list also rules out repeated states.
        EXPECT_EQ(sendHistory.value(2), QStringLiteral("preparing,transferring,completed"));
        EXPECT_EQ(receiveHistory.value(2), QStringLiteral("transferring,completed"));
        // Applies to the 23 MiB and 11 MiB files. A small file may go from 0 to 1 in one step, so
        // no progress in between can be demanded of it.
        if (s.what->size > 10 * kMiB) {
            EXPECT_GT(sendHistory.value(3).toInt(), 0) << "no progress between 0 and 1 on the sender";
            EXPECT_GT(receiveHistory.value(3).toInt(), 0) << "no progress between 0 and 1 on the receiver";
        }
    }
    for (DeviceProcess* device : {&first, &second}) {
        EXPECT_EQ(device->ask(QStringLiteral("JOBS"), QStringLiteral("JOBS")), QStringLiteral("JOBS 0"));
        EXPECT_EQ(device->ask(QStringLiteral("PARTIALS"), QStringLiteral("PARTIALS")), QStringLiteral("PARTIALS []"));
    }
}

TEST_F(TransferProcesses, CancellingOnEitherSideStopsBothAndDropsThePartialFile)
{
    DeviceProcess first(kPeerTest, kPeerRole), second(kPeerTest, kPeerRole);
    pair(first, second);
    if (HasFatalFailure())
        return;
    const QString path = sources.filePath(QStringLiteral("big.bin"));
    // Large enough that the transfer should still be running when the cancel arrives; a small file
    // could complete first.
    writeSparseFile(path, 400 * kMiB);

    // Both rounds use the same pair of processes and the same file, so the second also shows that
    // a cancelled transfer does not stand in the way of a new one.
    for (const bool receiverCancels : {true, false}) {
        SCOPED_TRACE(receiverCancels ? "the receiver cancels" : "the sender cancels");
        const QString transferId = sendFile(second, firstId, path);
        ASSERT_TRUE(waitForProgress(first, transferId));
        // CANCEL takes the id of the other device: the receiver names the second device, the
        // sender names the first.
        if (receiverCancels)
            EXPECT_EQ(first.ask(QStringLiteral("CANCEL %1 %2").arg(transferId, secondId), QStringLiteral("CANCELLED")),
                      QStringLiteral("CANCELLED ") + transferId);
        else
            EXPECT_EQ(second.ask(QStringLiteral("CANCEL %1 %2").arg(transferId, firstId), QStringLiteral("CANCELLED")),
                      QStringLiteral("CANCELLED ") + transferId);
        EXPECT_TRUE(first.expect(QStringLiteral("FINAL ") + transferId).startsWith(QStringLiteral("FINAL %1 cancelled").arg(transferId)));
        EXPECT_TRUE(second.expect(QStringLiteral("FINAL ") + transferId).startsWith(QStringLiteral("FINAL %1 cancelled").arg(transferId)));
        // The send command itself ends with "ok" although the transfer was cancelled; the outcome
        // is carried by the FINAL line, not by SENT.
        EXPECT_EQ(second.expect(QStringLiteral("SENT ") + transferId, 60000), QStringLiteral("SENT %1 ok").arg(transferId));
        // A job may outlive its FINAL line for a moment, so this is polled. The partial files are
        // asked for only once the jobs are gone, which is why those checks can be made a single
        // time.
        EXPECT_TRUE(test::waitUntil([&] { return first.ask(QStringLiteral("JOBS"), QStringLiteral("JOBS")) == QLatin1String("JOBS 0"); }));
        EXPECT_TRUE(test::waitUntil([&] { return second.ask(QStringLiteral("JOBS"), QStringLiteral("JOBS")) == QLatin1String("JOBS 0"); }));
        EXPECT_EQ(first.ask(QStringLiteral("PARTIALS"), QStringLiteral("PARTIALS")), QStringLiteral("PARTIALS []"));
        EXPECT_EQ(first.ask(QStringLiteral("RECEIVED"), QStringLiteral("RECEIVED")), QStringLiteral("RECEIVED []"));
    }
}

TEST_F(TransferProcesses, AReceiverKilledMidwayLeavesNothingInReceivedFiles)
{
    // The home belongs to the test and not to the device process, so it survives the kill and can
    // be inspected from here. It must also outlive the restarted process further down.
    QTemporaryDir home;
    const QMap<QString, QString> receiverHome{{kHomeVariable, home.path()}};
    auto first = std::make_unique<DeviceProcess>(kPeerTest, kPeerRole, receiverHome);
    DeviceProcess second(kPeerTest, kPeerRole);
    pair(*first, second);
    if (HasFatalFailure())
        return;
    const QString path = sources.filePath(QStringLiteral("two-hundred.bin"));
    writeSparseFile(path, 200 * kMiB);

    const QString transferId = sendFile(second, firstId, path);
    // Without progress first, the kill could come before a partial file exists, and the count of 1
    // below would fail.
    ASSERT_TRUE(waitForProgress(*first, transferId));
    first->kill();

    // Looks at the disk directly, since the killed process can no longer answer. A half-received
    // file must not appear among the received ones.
    EXPECT_EQ(filesBelow(home.filePath(QStringLiteral("receive_files"))), 0);
    EXPECT_EQ(filesBelow(home.filePath(QStringLiteral("tmp/transfers/") + transferId)), 1)
        << "the partial file stays in the private working base";
    // The sender loses its connection and with it the transfer.
    const QString final = second.expect(QStringLiteral("FINAL ") + transferId, 60000);
    // The sender ends in the same state as after a cancel, though nobody sent one, and its job has
    // to go away too.
    EXPECT_TRUE(final.startsWith(QStringLiteral("FINAL %1 cancelled").arg(transferId))) << final.toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return second.ask(QStringLiteral("JOBS"), QStringLiteral("JOBS")) == QLatin1String("JOBS 0"); }));

    // The next start of the receiving device clears what the killed one left behind.
    DeviceProcess restarted(kPeerTest, kPeerRole, receiverHome);
    // The same home variable is passed again, so this process finds the partial file of the killed
    // one. It has to report READY before it can be asked anything.
    ASSERT_TRUE(restarted.expect(QStringLiteral("READY")).startsWith(QLatin1String("READY")));
    // Polled, because the clearing may still be going on after READY.
    EXPECT_TRUE(test::waitUntil([&] {
        return restarted.ask(QStringLiteral("PARTIALS"), QStringLiteral("PARTIALS")) == QLatin1String("PARTIALS []");
    }));
    // The leftover must be removed, not moved into the received files as if it were complete.
    EXPECT_EQ(filesBelow(home.filePath(QStringLiteral("receive_files"))), 0);
}
