// Serves one 1 GiB file through the LAN server's download route and, in the same run, through
// Debian's nginx on 127.0.0.1, both fetched by curl in its own process; prints both
// throughputs, their ratio and the server's resident memory (baseline and peak while serving).
//
// usage: bench_download [runs]   (default 3; the best run of each side is compared)

#include "app/core/platform/preference_store.h"
#include "app/core/services/download_token_manager.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/core/services/file_service/transfer_path_sanitizer.h"
#include "app/core/utils/file_tools.h"
#include "app/core/services/web_server_service.h"
#include "app/core/utils/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <unistd.h>

using namespace tavlimo;

namespace {

// 1,073,741,824 bytes. The LL suffix makes the product 64-bit, and fetch compares curl's byte
// count with the same constant.
constexpr qint64 kSize = 1024LL * 1024 * 1024;

// The second field of statm is the resident set in pages: 5000 pages of 4096 bytes give 20000 KiB.
// Returns 0 when the file cannot be opened.
qint64 residentKib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE) / 1024;
}

// Listening on port 0 lets the kernel pick an unused port. The probe closes on return, which
// leaves the number free for the real server to bind.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The result of one curl run. ok needs both status 200 and the full kSize bytes; peakKib is the
// memory of this process, which holds the LAN server, not of curl.
struct Fetch {
    bool ok = false;
    double bytesPerSecond = 0;
    qint64 bytes = 0;
    qint64 peakKib = 0;
};

// Runs curl while this thread's event loop keeps serving, sampling resident memory meanwhile.
Fetch fetch(const QString& url)
{
    Fetch result;
    QProcess curl;
    // The body is thrown away and -w prints three fields separated by spaces, such as "200
    // 1073741824 2500000000", which are split again below.
    curl.start(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
            QStringLiteral("%{http_code} %{size_download} %{speed_download}"), url });
    // A blocking wait for curl would stop this thread from serving the very request curl is
    // waiting on.
    QEventLoop loop;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { result.peakKib = std::max(result.peakKib, residentKib()); });
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    sampler.start(20);
    loop.exec();
    const QList<QByteArray> fields = curl.readAllStandardOutput().split(' ');
    // value() yields an empty array for a missing field, so short or empty output gives ok = false
    // instead of an out-of-range access.
    result.ok = fields.value(0) == "200" && fields.value(1).toLongLong() == kSize;
    result.bytes = fields.value(1).toLongLong();
    result.bytesPerSecond = fields.value(2).toDouble();
    return result;
}

// These three fill the coroutine slots of the server's environment: no port is read back or
// stored, and the address is fixed to loopback. None of them suspends, which the start-up check in
// main relies on.
QCoro::Task<std::optional<qint64>> noSavedPort() { co_return std::nullopt; }
QCoro::Task<> ignorePort(qint64) { co_return; }
QCoro::Task<std::optional<QString>> loopbackAddress() { co_return QStringLiteral("127.0.0.1"); }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    LogHub::instance().setLevel(LogLevel::Warning);
    // atoi gives 0 for text that is not a number, so "abc" and "-2" both end as one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir scratch;
    const QString sendRoot = scratch.path() + QStringLiteral("/send");
    QDir().mkpath(sendRoot + QStringLiteral("/bench"));
    {
        QFile file(sendRoot + QStringLiteral("/bench/big.bin"));
        // resize sets the length without writing data, so the file reads as zeros. The enclosing
        // block closes it before it is served.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(kSize)) {
            std::fprintf(stderr, "cannot create the 1 GiB sparse file\n");
            return 1;
        }
    }

    // Our server, on loopback, with everything it needs in memory.
    MemoryPreferenceStore preferences;
    // The objects below hold pointers to the ones above them, so the order of declaration also
    // keeps each alive until its users are gone.
    DiscoveryService registry;
    DeviceManagerService devices({ &preferences, &registry, &Clock::system(), DeviceFingerprint::shortId, nullptr });
    DownloadTokenManager tokens;
    ServerEnvironment env;
    env.bindAddress = QHostAddress::LocalHost;
    const int port = freePort();
    env.temporaryDirectory = [&] { return scratch.path(); };
    env.findBestLocalIp = loopbackAddress;
    env.initialPort = [port] { return port; };
    // A single attempt, because the download URL is built from this port and would miss a server
    // that had moved to another.
    env.maxPortAttempts = [] { return 1; };
    env.serverPort = noSavedPort;
    env.setServerPort = ignorePort;
    env.sendFileDir = [&](const QString& id) { return sendRoot + u'/' + id; };
    env.isValidTransferId = TransferPathSanitizer::isValidTransferId;
    // The two sides take their arguments in opposite order, so the lambda swaps path and folder.
    env.isWithin
        = [](const QString& path, const QString& folder) { return TransferPathSanitizer::isWithin(folder, path); };
    env.contentType = FileTools::getContentType;
    env.isImage = FileTools::isImage;
    env.isVideo = FileTools::isVideo;
    WebServerService server({ &devices, &tokens, &registry, &Clock::system(), env, false });
    bool started = false;
    // The coroutine runs eagerly and is not awaited, so started is true below only if initialize
    // finished without suspending. The server and the flag are parameters, not captures, because
    // the lambda itself is gone after this statement while a coroutine's parameters live in its
    // frame.
    [](WebServerService& s, bool& done) -> QCoro::Task<> {
        co_await s.initialize();
        done = true;
    }(server, started);
    if (!started) {
        std::fprintf(stderr, "server did not start: %s\n", qPrintable(server.lastErrorMessage().value_or(QString())));
        return 1;
    }
    const QString token = tokens.generateToken(
        QStringLiteral("bench"), QStringLiteral("web_bench"), kSize, QStringLiteral("127.0.0.1"));
    const QString ourUrl
        = QStringLiteral("http://127.0.0.1:%1/files/web_bench/bench/big.bin?token=%2").arg(port).arg(token);

    // nginx on loopback with its own configuration, serving the same file.
    const int nginxPort = freePort();
    const QString nginxDir = scratch.path() + QStringLiteral("/nginx");
    // nginx does not create the folder of its error log, so it has to exist beforehand.
    QDir().mkpath(nginxDir + QStringLiteral("/logs"));
    {
        QFile conf(nginxDir + QStringLiteral("/nginx.conf"));
        conf.open(QIODevice::WriteOnly);
        // Started as root, nginx would run its workers as an unprivileged user, who cannot enter
        // the temporary directory that only its owner may open; hence the extra "user root" line.
        // The temp paths keep nginx out of its system folders.
        conf.write(
            QStringLiteral("%1worker_processes 1;\npid %2/nginx.pid;\nerror_log %2/logs/error.log;\n"
                           "events { worker_connections 64; }\n"
                           "http { access_log off; sendfile on; tcp_nopush on;\n"
                           "  client_body_temp_path %2/body; proxy_temp_path %2/proxy; fastcgi_temp_path %2/fcgi;\n"
                           "  uwsgi_temp_path %2/uwsgi; scgi_temp_path %2/scgi;\n"
                           "  server { listen 127.0.0.1:%3; root %4; location / { } } }\n")
                .arg(geteuid() == 0 ? QStringLiteral("user root;\n") : QString())
                .arg(nginxDir)
                .arg(nginxPort)
                .arg(sendRoot)
                .toUtf8());
    }
    QProcess nginx;
    // With "daemon off" nginx stays a direct child, so terminate at the end reaches it.
    nginx.start(QStringLiteral("/usr/sbin/nginx"),
        { QStringLiteral("-p"), nginxDir, QStringLiteral("-c"), nginxDir + QStringLiteral("/nginx.conf"),
            QStringLiteral("-g"), QStringLiteral("daemon off;") });
    if (!nginx.waitForStarted(5000)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const QString nginxUrl = QStringLiteral("http://127.0.0.1:%1/bench/big.bin").arg(nginxPort);
    // A started process may not be listening yet, so one byte is requested up to 50 times with 100
    // ms between tries.
    for (int i = 0; i < 50; ++i) { // until it answers
        QProcess probe;
        probe.start(QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-r"),
                QStringLiteral("0-0"), nginxUrl });
        probe.waitForFinished(2000);
        if (probe.exitCode() == 0)
            break;
        QThread::msleep(100);
    }

    // Taken with both servers up and before the first download, so the growth reported is that of
    // serving.
    const qint64 baselineKib = residentKib();
    double ours = 0, theirs = 0;
    qint64 peakKib = baselineKib;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        const Fetch a = fetch(ourUrl);
        const Fetch b = fetch(nginxUrl);
        // One incomplete download in any run keeps ok false to the end; the figures are still
        // printed.
        ok = ok && a.ok && b.ok;
        ours = std::max(ours, a.bytesPerSecond);
        theirs = std::max(theirs, b.bytesPerSecond);
        // Only our side's peak counts: during the nginx download this process is not serving.
        peakKib = std::max(peakKib, a.peakKib);
        std::printf("run %d: tavlimo %.0f MB/s%s, nginx %.0f MB/s%s\n", run + 1, a.bytesPerSecond / 1e6,
            a.ok ? "" : " (INCOMPLETE)", b.bytesPerSecond / 1e6, b.ok ? "" : " (INCOMPLETE)");
    }
    nginx.terminate();
    nginx.waitForFinished(5000);

    std::printf("1 GiB over loopback, best of %d:\n", runs);
    std::printf("  tavlimo download route: %8.1f MB/s\n", ours / 1e6);
    std::printf("  nginx %-17s %8.1f MB/s\n", "(sendfile):", theirs / 1e6);
    std::printf("  ratio tavlimo/nginx:    %8.2f\n", theirs > 0 ? ours / theirs : 0.0);
    std::printf("  server resident memory: baseline %lld KiB, peak while serving %lld KiB (+%lld KiB)\n",
        static_cast<long long>(baselineKib), static_cast<long long>(peakKib),
        static_cast<long long>(peakKib - baselineKib));
    // 0 when every download was complete, 2 when one was not; the set-up failures above return 1.
    return ok ? 0 : 2;
}
