/*
 * Builds a ServerEnvironment whose callbacks keep a web server on loopback and its files under a
 * test's root. Port settings go through small coroutines to the given PreferenceStore, while path
 * and file type checks use the application's own helpers. findFreePortBlock() can supply a
 * suitable portBase.
 */
#include "tests/support/loopback_server_environment.h"

#include "app/core/services/file_service/transfer_path_sanitizer.h"
#include "app/core/utils/file_tools.h"

#include <QCoroTask>
#include <QDir>
#include <QRandomGenerator>
#include <QTcpServer>

#include <stdexcept>

namespace tavlimo::test {

namespace {

// Taking the shared_ptr by value keeps the store alive in the coroutine frame.
QCoro::Task<std::optional<qint64>> readPort(std::shared_ptr<PreferenceStore> store)
{
    co_return store->getInt(QStringLiteral("server_port"));
}

QCoro::Task<> writePort(std::shared_ptr<PreferenceStore> store, qint64 port)
{
    if (!store->setInt(QStringLiteral("server_port"), port))
        throw std::runtime_error("preference write refused");
    co_return;
}

QCoro::Task<std::optional<QString>> loopbackAddress() { co_return QStringLiteral("127.0.0.1"); }

} // namespace

int findFreePortBlock(int count)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Bases run from 20000 to 59999, as bounded() excludes its limit; a block of 10 therefore
        // ends at 60008 at most, within the quint16 range.
        const int base = 20000 + int(QRandomGenerator::global()->bounded(40000));
        bool free = true;
        for (int p = base; p < base + count && free; ++p) {
            // The probe closes at the end of each round, so the block is not reserved and should
            // be used soon.
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(p));
        }
        if (free)
            return base;
    }
    // Zero tells the caller that no tried base had a free block.
    return 0;
}

ServerEnvironment loopbackServerEnvironment(
    const QString& root, int portBase, std::shared_ptr<PreferenceStore> preferences)
{
    ServerEnvironment env;
    env.bindAddress = QHostAddress::LocalHost;
    env.temporaryDirectory = [root] { return root + QStringLiteral("/tmp"); };
    env.findBestLocalIp = loopbackAddress;
    env.initialPort = [portBase] { return portBase; };
    env.maxPortAttempts = [] { return 10; };
    env.serverPort = [preferences] { return readPort(preferences); };
    env.setServerPort = [preferences](qint64 port) { return writePort(preferences, port); };
    env.sendFileDir = [root](const QString& id) {
        const QString dir = root + QStringLiteral("/send_files/") + id;
        QDir().mkpath(dir);
        return dir;
    };
    env.isValidTransferId = TransferPathSanitizer::isValidTransferId;
    // The environment passes the path first and the sanitizer takes the folder first, hence the
    // swap.
    env.isWithin
        = [](const QString& path, const QString& folder) { return TransferPathSanitizer::isWithin(folder, path); };
    env.contentType = FileTools::getContentType;
    env.isImage = FileTools::isImage;
    env.isVideo = FileTools::isVideo;
    return env;
}

} // namespace tavlimo::test
