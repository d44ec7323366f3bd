#include "tests/app/core/services/web_server/server_test_support.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <unistd.h>

namespace tavlimo::test {
namespace {

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// A 1 GiB sparse file to a reader that takes it slowly and then fast: the server never holds
// more than a couple of chunks, so its resident size stays flat the whole way.
TEST(DownloadMemory, OneGibibyteToASlowReaderKeepsResidentMemoryFlat)
{
    ServerRig rig;
    rig.start();
    constexpr qint64 size = 1024LL * 1024 * 1024;
    const QString dir = rig.sendRoot + QStringLiteral("/big");
    QDir().mkpath(dir);
    {
        QFile file(dir + QStringLiteral("/big.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    }
    const QString token
        = rig.tokens->generateToken(QStringLiteral("big"), QStringLiteral("web_x"), size, QStringLiteral("127.0.0.1"));

    QTcpSocket client;
    client.setReadBufferSize(64 * 1024);
    client.connectToHost(QHostAddress::LocalHost, quint16(rig.port()));
    ASSERT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    // Warm up the server's code paths before taking the baseline.
    EXPECT_EQ(get(rig.port(), "/").status, 200);
    const qint64 baseline = residentBytes();
    client.write("GET /files/web_x/big/big.bin?token=" + token.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

    qint64 received = 0;
    qint64 peak = baseline;
    QByteArray head;
    auto take = [&](qint64 most) {
        QByteArray bytes = client.read(most);
        if (head.isEmpty() || !head.endsWith("\r\n\r\n")) {
            head += bytes;
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            received += head.size() - end - 4;
            head = head.first(end + 4);
            return;
        }
        received += bytes.size();
    };

    // Slow: 128 KiB every 10 ms for three seconds, so the server waits on the reader throughout.
    // The loop runs on timers rather than sleeps: server and reader share this thread.
    QEventLoop loop;
    QTimer pace;
    int ticks = 0;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        take(128 * 1024);
        peak = std::max(peak, residentBytes());
        if (++ticks == 300)
            loop.quit();
    });
    pace.start(10);
    loop.exec();
    pace.stop();
    const qint64 afterSlow = received;
    EXPECT_GT(afterSlow, 0);
    EXPECT_LT(afterSlow, size);

    // Then as fast as it comes, to the end.
    client.setReadBufferSize(256 * 1024);
    auto drain = [&] {
        while (client.bytesAvailable() > 0)
            take(256 * 1024);
        if (received >= size || client.state() != QAbstractSocket::ConnectedState)
            loop.quit();
    };
    QObject::connect(&client, &QTcpSocket::readyRead, drain);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peak = std::max(peak, residentBytes());
        drain();
    });
    sampler.start(10);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    sampler.stop();
    EXPECT_TRUE(head.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(head.contains("Content-Length: 1073741824\r\n"));
    EXPECT_EQ(received, size);
    const qint64 growth = peak - baseline;
    RecordProperty("rss_growth_kib", int(growth / 1024));
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer parks freed chunks in its quarantine (hundreds of MiB), so the resident
    // size measures the sanitizer there, not the server; the stream itself was checked above.
    GTEST_SKIP() << "resident-size bound not meaningful under AddressSanitizer (growth "
                 << growth / 1024 << " KiB)";
#endif
    EXPECT_LT(growth, 12 * 1024 * 1024) << "baseline " << baseline / 1024 << " KiB, peak " << peak / 1024 << " KiB";
}

} // namespace
} // namespace tavlimo::test
