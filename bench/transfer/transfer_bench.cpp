// Sends one 1 GiB file through the file-transfer engine between two device processes over
// 127.0.0.1 and, in the same run, the same file with scp (ChaCha20-Poly1305) to a private sshd
// started on a free loopback port and through the wire floor (shared/tools/wire-floor, the
// per-byte work the wire fixes, built beside the bench where its source is found), the roads
// taking turns for a few rounds; prints the median throughputs, the engine's ratios to scp and
// to the floor, and the peak resident memory of both engine processes. Then the time per byte
// of 1000 files of 10 KiB against one file of 10 MiB.
//
// usage: bench_transfer [size in MiB] [rounds]   (defaults 1024 and 3)
// The program runs itself again as each device ("--device"). TAVLIMO_WIRE_FLOOR names another
// floor program.

#include "app/core/services/file_service/file_transfer_config.h"
#include "tests/support/device_process.h"
#include "tests/support/transfer_commands.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <pwd.h>
#include <unistd.h>

using namespace tavlimo;
using test::DeviceProcess;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

void print(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Files whose bytes do not repeat within a chunk; nothing on either road compresses anyway.
void writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray block(int(kMiB), Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 written = 0; written < size; written += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(-1);
    return QString::fromLocal8Bit(process.readAll());
}

qint64 medianOf(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mbPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / double(kMiB) / (double(ms) / 1000.0) : 0;
}

// The engine's time for one send: from the command until the receiver holds the file.
std::optional<qint64> engineSend(DeviceProcess& sender, DeviceProcess& receiver, const QString& peer,
                                 const QString& path)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const QString id = sender.ask(QStringLiteral("SENDFILE %1 %2").arg(peer, path), QStringLiteral("SENDING"), 60000)
                           .section(u' ', 1);
    const QStringList final = receiver.expect(QStringLiteral("FINAL ") + id, 600000).split(u' ');
    if (final.value(2) != QLatin1String("completed"))
        return std::nullopt;
    return final.value(3).toLongLong() - start;
}

// Many sends, as many at a time as the receiver runs receives from one device (it refuses any
// more): from the first command until the receiver holds the last file. Each file the receiver
// finishes lets the next one go.
std::optional<qint64> engineSendAll(DeviceProcess& sender, DeviceProcess& receiver, const QString& peer,
                                    const QStringList& paths)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    qsizetype next = 0;
    const auto startNext = [&] { sender.send(QStringLiteral("SENDFILE %1 %2").arg(peer, paths[next++])); };
    while (next < paths.size() && next < FileTransferConfig::kMaxRunningReceivesPerPeer)
        startNext();
    qint64 last = 0;
    for (qsizetype done = 0; done < paths.size(); ++done) {
        const QStringList final = receiver.expect(QStringLiteral("FINAL "), 600000).split(u' ');
        if (final.value(2) != QLatin1String("completed"))
            return std::nullopt;
        last = std::max(last, final.value(3).toLongLong());
        if (next < paths.size())
            startNext();
    }
    for (qsizetype i = 0; i < paths.size(); ++i)
        sender.expect(QStringLiteral("SENDING"));
    return last - start;
}

// The wire floor's whole send of `source` (its copy into a send folder and the wire, with as many
// workers as the engine's window has chunks): milliseconds, or nullopt when it failed.
std::optional<qint64> floorSend(const QString& program, const QString& source, const QString& folder)
{
    QDir().mkpath(folder);
    QProcess floor;
    floor.setProcessChannelMode(QProcess::MergedChannels);
    floor.start(program, {QStringLiteral("pipe"), source, folder, QStringLiteral("--copy"), QStringLiteral("--workers"),
                          QString::number(FileTransferConfig{}.maxConcurrentChunks)});
    floor.waitForFinished(-1);
    const QString output = QString::fromLocal8Bit(floor.readAll());
    static const QRegularExpression whole(QStringLiteral(R"(whole send \(copy \+ wire\): ([\d.]+) s)"));
    const QRegularExpressionMatch match = whole.match(output);
    if (floor.exitStatus() != QProcess::NormalExit || floor.exitCode() != 0 || !match.hasMatch()) {
        print(QStringLiteral("floor failed: ") + output.trimmed());
        return std::nullopt;
    }
    return qRound64(match.captured(1).toDouble() * 1000);
}

// A private sshd on a free loopback port that lets this user in with a key of its own.
class PrivateSshd {
public:
    explicit PrivateSshd(const QString& folder) : folder_(folder), port_(freePort())
    {
        run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", folder + "/host_key"});
        run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", folder + "/client_key"});
        QFile::copy(folder + "/client_key.pub", folder + "/authorized_keys");
        QFile config(folder + "/sshd_config");
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host_key\nPidFile %2/sshd.pid\n"
                                    "AuthorizedKeysFile %2/authorized_keys\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                                    "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\nLogLevel ERROR\n")
                         .arg(port_)
                         .arg(folder)
                         .toUtf8());
        config.close();
        // As root, sshd insists on its privilege-separation folder.
        if (::geteuid() == 0)
            QDir().mkpath(QStringLiteral("/run/sshd"));
        daemon_.setProcessChannelMode(QProcess::ForwardedChannels);
        daemon_.start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", folder + "/sshd_config"});
    }
    ~PrivateSshd()
    {
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    bool waitUntilListening()
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
            if (probe.waitForConnected(100))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    // Milliseconds for one scp of `source` to `target` with ChaCha20-Poly1305.
    std::optional<qint64> copy(const QString& source, const QString& target)
    {
        const passwd* user = ::getpwuid(::geteuid());
        QProcess scp;
        scp.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer clock;
        clock.start();
        scp.start(QStringLiteral("scp"),
                  {"-q", "-c", "chacha20-poly1305@openssh.com", "-i", folder_ + "/client_key", "-F", "/dev/null", "-o",
                   "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-P",
                   QString::number(port_), source,
                   QStringLiteral("%1@127.0.0.1:%2").arg(QString::fromLocal8Bit(user->pw_name), target)});
        scp.waitForFinished(-1);
        if (scp.exitStatus() != QProcess::NormalExit || scp.exitCode() != 0)
            return std::nullopt;
        return clock.elapsed();
    }

private:
    QString folder_;
    int port_;
    QProcess daemon_;
};

int runDevice()
{
    test::DeviceProcessPeer peer;
    test::TransferCommands commands(peer.node);
    peer.run(commands.handler());
    return 0;
}

qint64 peakKib(DeviceProcess& device)
{
    return device.ask(QStringLiteral("RSS"), QStringLiteral("RSS")).section(u' ', 1).toLongLong();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool device = argc > 1 && QByteArray(argv[1]) == "--device";
    // Both devices and the bench keep their settings and caches in a home of their own.
    QTemporaryDir home;
    if (!device) {
        qputenv("HOME", home.path().toUtf8());
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(variable, (home.path() + u'/' + QString::fromLatin1(variable)).toUtf8());
    }
    QApplication app(argc, argv);
    if (device)
        return runDevice();

    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * kMiB;
    const int rounds = std::max(1, argc > 2 ? QByteArray(argv[2]).toInt() : 3);
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/bench-transfer-XXXXXX"));
    const QString source = work.filePath(QStringLiteral("big.bin"));
    writeFile(source, size);

    DeviceProcess first(QStringList{QStringLiteral("--device")}, {}), second(QStringList{QStringLiteral("--device")}, {});
    QString error;
    const auto paired = test::pairDevices(first, second, &error);
    if (!paired) {
        print(QStringLiteral("pairing failed: ") + error);
        return 1;
    }

    QDir().mkpath(work.filePath(QStringLiteral("sshd")));
    PrivateSshd sshd(work.filePath(QStringLiteral("sshd")));
    if (!sshd.waitUntilListening())
        print(QStringLiteral("sshd did not start"));
    const QString scpTarget = work.filePath(QStringLiteral("scp-copy.bin"));

#ifdef TAVLIMO_WIRE_FLOOR
    const QString floorProgram = qEnvironmentVariable("TAVLIMO_WIRE_FLOOR", QStringLiteral(TAVLIMO_WIRE_FLOOR));
#else
    const QString floorProgram = qEnvironmentVariable("TAVLIMO_WIRE_FLOOR");
#endif

    // The roads take turns, and each removes what it wrote before the next runs: writing into
    // pages this machine has not handed out yet costs several times writing into recycled ones,
    // so whichever road ran later would otherwise look faster.
    QList<qint64> engineRuns, scpRuns, floorRuns;
    const auto runEngine = [&] {
        if (const auto ms = engineSend(second, first, paired->firstId, source))
            engineRuns.append(*ms);
        for (DeviceProcess* device : {&first, &second})
            device->ask(QStringLiteral("CLEARFILES"), QStringLiteral("CLEARED"));
    };
    const auto runScp = [&] {
        const auto ms = sshd.copy(source, scpTarget);
        if (ms && QFileInfo(scpTarget).size() == size)
            scpRuns.append(*ms);
        QFile::remove(scpTarget);
    };
    const auto runFloor = [&] {
        if (const auto ms = floorSend(floorProgram, source, work.filePath(QStringLiteral("floor"))))
            floorRuns.append(*ms);
    };
    std::vector<std::function<void()>> roads{runEngine, runScp};
    if (!floorProgram.isEmpty())
        roads.push_back(runFloor);
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < roads.size(); ++turn)
            roads[(size_t(round) + turn) % roads.size()]();
    }
    const qint64 senderPeak = peakKib(second);
    const qint64 receiverPeak = peakKib(first);

    print(QStringLiteral("file: %1 MiB, %2 rounds").arg(size / kMiB).arg(rounds));
    const auto report = [&](const QString& road, const QList<qint64>& runs) -> std::optional<qint64> {
        if (runs.size() != rounds) {
            print(road + QStringLiteral(": did not complete"));
            return std::nullopt;
        }
        QStringList each;
        for (qint64 ms : runs)
            each.append(QString::number(ms));
        const qint64 median = medianOf(runs);
        print(QStringLiteral("%1: %2 ms, %3 MiB/s (median; runs %4 ms)")
                  .arg(road)
                  .arg(median)
                  .arg(mbPerSecond(size, median), 0, 'f', 1)
                  .arg(each.join(QStringLiteral(", "))));
        return median;
    };
    const auto engineMs = report(QStringLiteral("engine"), engineRuns);
    const auto scpMs = report(QStringLiteral("scp   "), scpRuns);
    if (engineMs && scpMs)
        print(QStringLiteral("ratio engine/scp: %1 (aim: at least 0.8)")
                  .arg(double(*scpMs) / double(*engineMs), 0, 'f', 2));
    if (floorProgram.isEmpty()) {
        print(QStringLiteral("floor : not found (shared/tools/wire-floor beside the checkout, TAVLIMO_WIRE_FLOOR_DIR "
                             "when configuring, or TAVLIMO_WIRE_FLOOR)"));
    } else if (const auto floorMs = report(QStringLiteral("floor "), floorRuns); floorMs && engineMs) {
        print(QStringLiteral("ratio engine/floor: %1 (aim: at least 0.5)")
                  .arg(double(*floorMs) / double(*engineMs), 0, 'f', 2));
    }
    print(QStringLiteral("peak resident memory: sender %1 MB, receiver %2 MB (aim: under 200 MB each)")
              .arg(senderPeak / 1024)
              .arg(receiverPeak / 1024));

    QDir().mkpath(work.filePath(QStringLiteral("small")));
    QStringList smallFiles;
    for (int i = 0; i < 1000; ++i) {
        smallFiles.append(work.filePath(QStringLiteral("small/%1.bin").arg(i)));
        writeFile(smallFiles.last(), 10 * 1024);
    }
    const QString tenMiB = work.filePath(QStringLiteral("ten.bin"));
    writeFile(tenMiB, 10 * kMiB);
    const auto manyMs = engineSendAll(second, first, paired->firstId, smallFiles);
    // One send of 10 MiB lasts tens of milliseconds: the median of three.
    QList<qint64> tenMiBRuns;
    for (int run = 0; run < 3; ++run) {
        if (const auto ms = engineSend(second, first, paired->firstId, tenMiB))
            tenMiBRuns.append(*ms);
    }
    const auto oneMs = tenMiBRuns.size() == 3 ? std::optional<qint64>(medianOf(tenMiBRuns)) : std::nullopt;
    if (manyMs && oneMs) {
        const double manyPerByte = double(*manyMs) / double(1000 * 10 * 1024);
        const double onePerByte = double(*oneMs) / double(10 * kMiB);
        print(QStringLiteral("1000 files of 10 KiB: %1 ms; one file of 10 MiB: %2 ms").arg(*manyMs).arg(*oneMs));
        print(QStringLiteral("time per byte, many small / one large: %1 (aim: within 3)")
                  .arg(manyPerByte / onePerByte, 0, 'f', 2));
    } else {
        print(QStringLiteral("small files: the transfers did not complete"));
    }
    return 0;
}
