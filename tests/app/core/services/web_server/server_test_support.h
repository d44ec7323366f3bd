/*
 * Puts the server and its clients on one thread, so every wait in here has to pump the Qt event
 * loop: a blocking wait would also stop the server that should answer. A test creates a ServerRig,
 * may replace its server with one built from a changed environment, and starts it. It then reads
 * answers through get or exchange, whose bytes parseResponses cuts into RawResponse values. The
 * rig's clock moves when a test advances it, while the timeouts of waitFor and exchange run in
 * real time.
 */
#pragma once

// A real LAN server on 127.0.0.1 with its own port range, preferences, clock and folders, and
// small raw HTTP and WebSocket clients that drive it from the same event loop.

#include "app/core/platform/preference_store.h"
#include "app/core/services/download_token_manager.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/web_server/http/http_server_manager.h"
#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "app/core/services/web_server_service.h"
#include "tests/support/loopback_server_environment.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_for_failure.h"

#include <QCoroTask>
#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tavlimo::test {

// Drives a task to its end and throws what it threw.
inline void runTask(QCoro::Task<> task)
{
    // Rethrowing on the caller's stack lets a test use EXPECT_ANY_THROW on a failed task.
    if (const std::exception_ptr failure = waitForFailure(std::move(task)))
        std::rethrow_exception(failure);
}

// Owns everything the server works with and passes it on as raw pointers, so the rig must outlive
// any server built from its parts. The default port base comes from a free block of ten.
struct ServerRig {
    explicit ServerRig(int portBase = findFreePortBlock(10))
        : portBase(portBase)
    {
        preferences = std::make_shared<MemoryPreferenceStore>();
        registry = std::make_unique<DiscoveryService>(clock);
        devices = std::make_unique<DeviceManagerService>(DeviceManagerService::Collaborators {
            preferences.get(), registry.get(), &clock, DeviceFingerprint::shortId, nullptr });
        tokens = std::make_unique<DownloadTokenManager>(clock);
        sendRoot = tmp.path() + QStringLiteral("/send_files");
        build();
    }

    // Returns a new value on each call, over the same folder, port base and preferences. A test
    // can change its copy and build its own server from it without affecting the rig.
    ServerEnvironment environment() { return loopbackServerEnvironment(tmp.path(), portBase, preferences); }

    // The final false leaves the start to the caller; servers built with true start by themselves
    // once the event loop runs.
    void build()
    {
        server = std::make_unique<WebServerService>(WebServerService::Collaborators {
            devices.get(), tokens.get(), registry.get(), &clock, environment(), false });
    }

    // A failed start throws out of runTask. The ASSERT leaves only this method, so a calling test
    // runs on after it.
    void start()
    {
        runTask(server->initialize());
        ASSERT_TRUE(server->isRunning());
    }

    int port() const { return server->port(); }
    WebSocketConnectionManager& connections() { return server->connectionManager(); }

    int portBase;
    VirtualClock clock;
    QTemporaryDir tmp;
    QString sendRoot;
    std::shared_ptr<MemoryPreferenceStore> preferences;
    std::unique_ptr<DiscoveryService> registry;
    std::unique_ptr<DeviceManagerService> devices;
    std::unique_ptr<DownloadTokenManager> tokens;
    // Declared last and therefore destroyed first, while the clock, folder and services it points
    // to still exist.
    std::unique_ptr<WebServerService> server;
};

struct RawResponse {
    // Stays 0 when no response could be parsed, so a comparison with 200 fails.
    int status = 0;
    std::map<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;

    // The name must be given in lower case, as the keys are stored. A missing header and an empty
    // one both give an empty array.
    QByteArray header(const QByteArray& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? QByteArray() : it->second;
    }
};

// Splits a byte stream of one or more responses (bodies by Content-Length; HEAD bodies empty).
inline std::vector<RawResponse> parseResponses(QByteArray bytes, bool headOnly = false)
{
    std::vector<RawResponse> out;
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        // A header block that is not complete yet ends the parsing and its bytes are left out.
        if (end < 0)
            break;
        RawResponse response;
        const QList<QByteArray> lines = bytes.first(end).split('\n');
        response.status = lines.first().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            response.headers[line.first(colon).toLower()] = line.mid(colon + 1).trimmed();
        }
        // A HEAD answer may state a length without sending a body; using that length would swallow
        // the start of the next response. A missing header also counts as 0.
        const qint64 length = headOnly ? 0 : response.header("content-length").toLongLong();
        response.body = bytes.mid(end + 4, length);
        // With the header block ending at 40 and a length of 5, the body starts at 44 and the next
        // response at 49.
        bytes = bytes.mid(end + 4 + length);
        out.push_back(std::move(response));
    }
    return out;
}

// Sends raw bytes and collects everything until the server closes or `until` holds.
inline QByteArray exchange(
    int port, const QByteArray& request, std::function<bool(const QByteArray&)> until = {}, int timeoutMs = 10000)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return {};
    socket.write(request);
    QByteArray received;
    // The result is ignored on purpose of the contract: after a timeout the caller gets whatever
    // has arrived so far.
    QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState || (until && until(received));
        },
        timeoutMs);
    received += socket.readAll();
    return received;
}

inline RawResponse get(int port, const QByteArray& target, const QByteArray& extraHeaders = {})
{
    // "Connection: close" makes the server end the exchange, which is what stops the wait when no
    // condition is given. Each extra header must bring its own line ending.
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    auto responses = parseResponses(exchange(port, request));
    return responses.empty() ? RawResponse {} : responses.front();
}

inline QUrl wsUrl(int port, const QString& pathAndQuery)
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(pathAndQuery));
}

inline bool waitFor(std::function<bool()> condition, int timeoutMs = 10000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace tavlimo::test
