/*
 * Exercises starting, failing, stopping and restarting the server through real sockets, together
 * with its reaction to taken ports and network changes. Tests that need special behaviour copy the
 * rig's environment, replace a callback or path and build a new server from it before starting.
 * Delays hang on the rig's virtual clock: a test begins an operation, advances the clock by the
 * expected delay and then finishes the task, while socket events need waitFor or drainEvents.
 * Signal spies record the order of server states and LogCapture the messages, so both are attached
 * before the step they observe.
 */
#include "tests/app/core/services/web_server/server_test_support.h"
#include "tests/support/log_capture.h"

#include <QFileInfo>

namespace tavlimo::test {
namespace {

// Wraps a fixed value in a task, for environment callbacks that have to return something
// awaitable.
QCoro::Task<bool> answer(bool value) { co_return value; }

// Listens on each port from the first to the last, both included. The ports stay taken only as
// long as the returned vector lives, so the caller has to keep it.
std::vector<std::unique_ptr<QTcpServer>> occupy(int from, int to)
{
    std::vector<std::unique_ptr<QTcpServer>> taken;
    for (int p = from; p <= to; ++p) {
        auto blocker = std::make_unique<QTcpServer>();
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(blocker->listen(QHostAddress::LocalHost, quint16(p))) << p;
        taken.push_back(std::move(blocker));
    }
    return taken;
}

TEST(WebServerLifecycle, SavedPortIsTriedFirstAndTheRangeIsNotLookedAt)
{
    ServerRig rig;
    const int saved = findFreePortBlock(1);
    // The rig has already built its server, so this works only because the saved port is looked up
    // at start and not at construction.
    rig.preferences->setInt(QStringLiteral("server_port"), saved);
    rig.start();
    EXPECT_EQ(rig.port(), saved);
    EXPECT_EQ(get(saved, "/").status, 200);
}

TEST(WebServerLifecycle, TakenSavedPortFallsBackToTheRangeAndStoresTheBoundPort)
{
    ServerRig rig;
    rig.preferences->setInt(QStringLiteral("server_port"), rig.portBase);
    // Blocks just the first port, which leaves the next one as the expected choice: with a base of
    // 50000 the server should bind and store 50001.
    const auto taken = occupy(rig.portBase, rig.portBase);
    LogCapture logs;
    rig.start();
    EXPECT_EQ(rig.port(), rig.portBase + 1);
    EXPECT_EQ(rig.preferences->getInt(QStringLiteral("server_port")), rig.portBase + 1);
    // The saved port is the range's first port: it is tried twice.
    EXPECT_EQ(logs.count(QStringLiteral("Port %1 is occupied, trying next port").arg(rig.portBase)), 2);
}

TEST(WebServerLifecycle, AFailedPortSaveDoesNotStopTheStart)
{
    ServerRig rig;
    rig.preferences->failWrites = true;
    LogCapture logs;
    rig.start();
    // The port is already chosen when the save fails, so the failure costs a warning and the
    // server goes on answering.
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Failed to save server port %1").arg(rig.port())));
    EXPECT_EQ(get(rig.port(), "/").status, 200);
}

// Stays pending until the test moves the virtual clock by 100 ms, which holds the start open at
// the save.
QCoro::Task<> slowSave(Clock& clock) { co_await clock.sleep(std::chrono::milliseconds(100)); }

// The port is bound before the start has finished (the port is saved, the notification shown):
// a browser that comes in between is answered once the start completes, not dropped.
TEST(WebServerLifecycle, ARequestDuringTheEndOfTheStartIsAnswered)
{
    ServerRig rig;
    auto env = rig.environment();
    env.setServerPort = [&rig](qint64) { return slowSave(rig.clock); };
    rig.server = std::make_unique<WebServerService>(WebServerService::Collaborators {
        rig.devices.get(), rig.tokens.get(), rig.registry.get(), &rig.clock, env, false });
    // A QCoro task begins running when it is called, so the start is under way here although
    // nothing awaits it yet.
    auto start = rig.server->initialize();
    QTcpSocket early;
    // No port is saved in these preferences, so the server is expected on the first port of its
    // range.
    early.connectToHost(QHostAddress::LocalHost, quint16(rig.portBase));
    ASSERT_TRUE(waitFor([&] { return early.state() == QAbstractSocket::ConnectedState; }));
    early.write("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    // Gives the server the chance to receive the request while the save is still sleeping.
    // Advancing the clock first would let the start finish before the request arrived.
    drainEvents();
    rig.clock.advance(std::chrono::milliseconds(100));
    runTask(std::move(start));
    QByteArray answer;
    // The request asked for the connection to be closed, so the disconnect marks the end of the
    // answer.
    ASSERT_TRUE(waitFor([&] {
        answer += early.readAll();
        return early.state() == QAbstractSocket::UnconnectedState;
    }));
    answer += early.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.left(40).constData();
}

// Sets the flag only after 25 virtual seconds, which lets the test tell a notice still pending
// from a finished one.
QCoro::Task<> unansweredNotice(Clock& clock, bool& shown)
{
    co_await clock.sleep(std::chrono::seconds(25));
    shown = true;
}

// A notification server that does not answer (it is busy, or stopped) holds neither the start
// nor the connections taken meanwhile: a browser that comes at once is answered.
TEST(WebServerLifecycle, AStartedNoticeThatIsNotAnsweredHoldsNoConnection)
{
    ServerRig rig;
    auto env = rig.environment();
    bool shown = false;
    env.showServerStartedNotification = [&](QString, int) { return unansweredNotice(rig.clock, shown); };
    rig.server = std::make_unique<WebServerService>(WebServerService::Collaborators {
        rig.devices.get(), rig.tokens.get(), rig.registry.get(), &rig.clock, env, false });
    auto start = rig.server->initialize();
    // The clock has not moved, so a start that awaited the notice could never become ready and
    // this wait would time out.
    ASSERT_TRUE(waitFor([&] { return start.isReady(); })) << "the start waits for the notice";
    runTask(std::move(start));
    EXPECT_EQ(get(rig.port(), "/").status, 200);
    EXPECT_FALSE(shown);
    // The pending notice is not dropped: it finishes once its time has come, while the flag it
    // writes to still exists.
    rig.clock.advance(std::chrono::seconds(25));
    EXPECT_TRUE(shown);
}

// A copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which would empty the shared address.
QCoro::Task<std::optional<QString>> addressOf(std::shared_ptr<std::optional<QString>> address)
{
    co_return std::optional<QString>(*address);
}

// A machine that starts without a network: the start fails with the address message, printed
// once, and the server starts by itself once an address exists, found by the slow poll or at
// the first connectivity report.
TEST(WebServerLifecycle, WithoutAnAddressAtStartItStartsOnceOneExists)
{
    for (const bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "a connectivity report" : "the poll");
        ServerRig rig;
        // Holds an empty optional at first, meaning no address. The callback shares the pointer,
        // so filling it later changes what the running server finds.
        auto address = std::make_shared<std::optional<QString>>();
        auto env = rig.environment();
        env.findBestLocalIp = [address] { return addressOf(address); };
        std::vector<std::function<void()>> listeners;
        // Keeps the server's callback so that the test can play the connectivity report. The
        // returned function is the unsubscribe and empties the list.
        env.subscribeNetworkChanges = [&listeners](std::function<void()> onChange) {
            listeners.push_back(std::move(onChange));
            return std::function<void()>([&listeners] { listeners.clear(); });
        };
        LogCapture logs;
        rig.server = std::make_unique<WebServerService>(WebServerService::Collaborators {
            rig.devices.get(), rig.tokens.get(), rig.registry.get(), &rig.clock, env, true });
        // The server was built to start by itself, but both states counted below are emitted after
        // the constructor has returned, so a spy attached here still sees them.
        QSignalSpy states(rig.server.get(), &WebServerService::serverState);
        ASSERT_TRUE(waitFor([&] { return rig.server->lastErrorMessage().has_value(); }));
        drainEvents();
        EXPECT_FALSE(rig.server->isRunning());
        EXPECT_TRUE(rig.server->isWaitingForNetwork());
        ASSERT_EQ(states.count(), 2);
        EXPECT_EQ(states.at(1).at(0).value<ServerState>(), ServerState::waitingForNetwork) << "waiting is no failure";
        EXPECT_TRUE(rig.server->lastErrorMessage()->startsWith(
            QStringLiteral("Auto-start failed: Exception: Unable to get device IP address. Possible causes:\n")));
        EXPECT_EQ(logs.count(QStringLiteral("Suggested solutions:")), 1) << logs.messages().join(u'\n').toStdString();
        EXPECT_EQ(logs.count(QStringLiteral("Unable to get device IP address")), 4) << "a headline elsewhere";

        // Still none: looking again changes nothing.
        rig.clock.advance(HttpServerManager::kAddressPollInterval);
        drainEvents();
        EXPECT_FALSE(rig.server->isRunning());

        *address = QStringLiteral("127.0.0.1");
        // Each pass takes one way to the same result: the report calls the stored listener without
        // moving the clock, and the poll needs one more full interval.
        if (reported) {
            ASSERT_FALSE(listeners.empty());
            listeners.front()();
        } else {
            rig.clock.advance(HttpServerManager::kAddressPollInterval);
        }
        // Lets the restart run up to its pause. If the clock moved before the pause had begun,
        // those 500 ms would be spent and the restart would keep sleeping.
        drainEvents();
        rig.clock.advance(std::chrono::milliseconds(500)); // the full restart's pause
        ASSERT_TRUE(waitFor([&] { return rig.server->isRunning(); })) << logs.messages().join(u'\n').toStdString();
        EXPECT_EQ(get(rig.port(), "/").status, 200);
        EXPECT_EQ(rig.server->serverIp(), QStringLiteral("127.0.0.1"));
        EXPECT_FALSE(rig.server->isWaitingForNetwork());
        EXPECT_EQ(states.last().at(0).value<ServerState>(), ServerState::running);
        EXPECT_EQ(logs.count(QStringLiteral("Suggested solutions:")), 1);
        // The callbacks refer to listeners, which is declared after the rig and so destroyed
        // before it. Disposing here happens while everything they refer to still exists.
        rig.server->dispose();
    }
}

TEST(WebServerLifecycle, StartsByItselfAndRecordsAFailedAutoStart)
{
    ServerRig rig;
    rig.server = std::make_unique<WebServerService>(WebServerService::Collaborators {
        rig.devices.get(), rig.tokens.get(), rig.registry.get(), &rig.clock, rig.environment(), true });
    // Nothing has run the event loop since the construction, so the automatic start cannot have
    // finished yet.
    EXPECT_FALSE(rig.server->isRunning());
    ASSERT_TRUE(waitFor([&] { return rig.server->isRunning(); }));
    EXPECT_EQ(get(rig.port(), "/").status, 200);

    ServerRig blocked;
    // Takes all ten ports, base to base + 9, so the search has nowhere left to go.
    const auto taken = occupy(blocked.portBase, blocked.portBase + 9);
    blocked.server = std::make_unique<WebServerService>(WebServerService::Collaborators { blocked.devices.get(),
        blocked.tokens.get(), blocked.registry.get(), &blocked.clock, blocked.environment(), true });
    // Nobody awaits an automatic start, so its failure reaches the test as a stored message and
    // not as an exception.
    ASSERT_TRUE(waitFor([&] { return blocked.server->lastErrorMessage().has_value(); }));
    drainEvents();
    EXPECT_TRUE(blocked.server->lastErrorMessage()->startsWith(
        QStringLiteral("Auto-start failed: Exception: Unable to find available port.")))
        << blocked.server->lastErrorMessage()->toStdString();
}

TEST(WebServerLifecycle, AllPortsTakenFailsWithTheRangeInTheMessage)
{
    ServerRig rig;
    const auto taken = occupy(rig.portBase, rig.portBase + 9);
    QSignalSpy states(rig.server.get(), &WebServerService::serverState);
    // In contrast to the automatic start, an explicit one throws to its caller and also stores the
    // message checked below.
    EXPECT_ANY_THROW(runTask(rig.server->initialize()));
    EXPECT_FALSE(rig.server->isRunning());
    const QString message = rig.server->lastErrorMessage().value_or(QString());
    // The range is given with both ends included: a base of 50000 reads 50000-50009. The prefix
    // also differs from the "Auto-start failed" of a start nobody asked for.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Failed to initialize WebServerService: Exception: Unable to find "
                                                  "available port. Tried port range: %1-%2. Possible causes:")
                                       .arg(rig.portBase)
                                       .arg(rig.portBase + 9)))
        << message.toStdString();
    EXPECT_TRUE(
        message.contains(QStringLiteral("\n\nSuggested solutions:\n- Close other applications occupying ports")));
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states.at(1).at(0).value<ServerState>(), ServerState::error);
    EXPECT_FALSE(rig.server->lastErrorDetails().has_value());
}

TEST(WebServerLifecycle, ConcurrentInitializeCallsBindOnce)
{
    ServerRig rig;
    auto env = rig.environment();
    // The permission probe keeps the first start pending while the second call arrives.
    env.requestNetworkPermission = [&rig] { return rig.clock.sleep(std::chrono::milliseconds(100)); };
    rig.server = std::make_unique<WebServerService>(WebServerService::Collaborators {
        rig.devices.get(), rig.tokens.get(), rig.registry.get(), &rig.clock, env, false });
    LogCapture logs;
    auto first = rig.server->initialize();
    // Arrives while the first call is held in the permission probe. Both tasks must complete, yet
    // the log may show only one initialisation and one bind.
    auto second = rig.server->initialize();
    EXPECT_FALSE(rig.server->isRunning());
    rig.clock.advance(std::chrono::milliseconds(100));
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(logs.count(QStringLiteral("Initializing WebServerService...")), 1);
    EXPECT_TRUE(rig.server->isRunning());
    EXPECT_EQ(logs.count(QStringLiteral("HTTP server listening on")), 1);
    // A call after the start has finished takes a different path from the concurrent one: it sees
    // the running server and returns without binding again.
    runTask(rig.server->initialize());
    EXPECT_EQ(logs.count(QStringLiteral("HTTP server listening on")), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("HTTP server is already running, skipping initialization")));
    EXPECT_EQ(get(rig.port(), "/").status, 200);
}

TEST(WebServerLifecycle, StopClosesConnectionsDeletesAssetsAndKeepsPortAndAddress)
{
    ServerRig rig;
    rig.start();
    const int port = rig.port();
    // The path is read now because the folder it names is deleted by the stop, and the test has to
    // look for it afterwards.
    const QString assets = rig.server->httpManager().webAssetsFolder().value();
    EXPECT_TRUE(QFileInfo::exists(assets + QStringLiteral("/js/connection.js")));

    QWebSocket client;
    client.open(wsUrl(port, QStringLiteral("/ws")));
    ASSERT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    // The client can report itself connected before the server has recorded the connection, so
    // both sides are awaited before stopping.
    ASSERT_TRUE(waitFor([&] { return rig.connections().allConnections().size() == 1; }));

    // Attached after the start, so the states counted below belong to the stop alone.
    QSignalSpy states(rig.server.get(), &WebServerService::serverState);
    runTask(rig.server->stop());
    EXPECT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(rig.connections().allConnections().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(assets));
    EXPECT_FALSE(rig.server->isRunning());
    // The port and address stay readable after the stop, although nothing listens there any more.
    EXPECT_EQ(rig.port(), port);
    EXPECT_EQ(rig.server->serverIp(), QStringLiteral("127.0.0.1"));
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states.at(0).at(0).value<ServerState>(), ServerState::stopping);
    EXPECT_EQ(states.at(1).at(0).value<ServerState>(), ServerState::stopped);

    QTcpSocket probe;
    // Blocking is fine for this check: the system completes a connection to a listening socket
    // without the program's help, so a failure means the listening socket itself is gone.
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    EXPECT_FALSE(probe.waitForConnected(2000));
}

TEST(WebServerLifecycle, StopOfANeverStartedServerSucceedsWithoutStates)
{
    ServerRig rig;
    LogCapture logs;
    QSignalSpy states(rig.server.get(), &WebServerService::serverState);
    runTask(rig.server->stop());
    EXPECT_TRUE(logs.contains(QStringLiteral("HTTP server is not running, skipping stop operation")));
    EXPECT_EQ(states.size(), 0);
    // Before any start the port reported is the first one of the range.
    EXPECT_EQ(rig.port(), rig.portBase);
}

TEST(WebServerLifecycle, RestartRebindsAndASecondRestartIsSkipped)
{
    ServerRig rig;
    rig.start();
    LogCapture logs;
    QSignalSpy states(rig.server.get(), &WebServerService::serverState);
    auto first = rig.server->restart();
    // Completes without the clock moving, because the first restart is still in its pause and the
    // second is skipped instead of queued.
    runTask(rig.server->restart());
    EXPECT_TRUE(logs.contains(QStringLiteral("Full restart already in progress, skipping")));
    rig.clock.advance(std::chrono::milliseconds(500));
    runTask(std::move(first));
    EXPECT_TRUE(rig.server->isRunning());
    // Stopping emits two states and starting two more, with running as the last.
    ASSERT_EQ(states.size(), 4);
    EXPECT_EQ(states.at(3).at(0).value<ServerState>(), ServerState::running);
    EXPECT_EQ(get(rig.port(), "/").status, 200);
}

TEST(WebServerLifecycle, NetworkChangeRestartsAfterWaitingForTheNetwork)
{
    ServerRig rig;
    auto env = rig.environment();
    std::function<void()> networkChanged;
    bool unsubscribed = false;
    // Stores the callback for the test to fire and hands back an unsubscribe that only raises a
    // flag.
    env.subscribeNetworkChanges = [&](std::function<void()> onChange) {
        networkChanged = std::move(onChange);
        return std::function<void()>([&] { unsubscribed = true; });
    };
    int polls = 0;
    // Reports no network however often it is asked, so the restart can go on only by giving up the
    // wait.
    env.isNetworkConnected = [&] {
        ++polls;
        return answer(false);
    };
    rig.server = std::make_unique<WebServerService>(WebServerService::Collaborators {
        rig.devices.get(), rig.tokens.get(), rig.registry.get(), &rig.clock, env, false });
    rig.start();
    ASSERT_TRUE(networkChanged);

    LogCapture logs;
    QSignalSpy states(rig.server.get(), &WebServerService::serverState);
    networkChanged();
    // The first report is still waiting on the clock, so this one is skipped and does not start a
    // second restart.
    networkChanged();
    EXPECT_TRUE(logs.contains(QStringLiteral("Network restart already in progress, skipping")));
    // That is 6000 ms: a first poll after 1000 ms and another after each further 500 ms make 1 +
    // 10 = 11.
    rig.clock.advance(std::chrono::milliseconds(1000 + 10 * 500));
    EXPECT_EQ(polls, 11);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Network not available, waiting for connection...")));
    // The old subscription is already gone while the new start is still to come, so the stopping
    // half of the restart has run.
    EXPECT_TRUE(unsubscribed);
    // The pause between stopping and starting again, the same 500 ms as in a full restart.
    rig.clock.advance(std::chrono::milliseconds(500));
    drainEvents();
    EXPECT_TRUE(logs.contains(QStringLiteral("Server successfully restarted after network change")));
    ASSERT_EQ(states.size(), 4);
    EXPECT_EQ(states.at(0).at(0).value<ServerState>(), ServerState::stopping);
    EXPECT_EQ(states.at(3).at(0).value<ServerState>(), ServerState::running);
    EXPECT_EQ(get(rig.port(), "/").status, 200);
}

TEST(WebServerLifecycle, BindIsExclusive)
{
    ServerRig rig;
    rig.start();
    QTcpServer intruder;
    // The server still holds the port, so a second listener on the same address must be refused.
    EXPECT_FALSE(intruder.listen(QHostAddress::LocalHost, quint16(rig.port())));
}

TEST(WebServerLifecycle, MissingCriticalAssetFailsTheStart)
{
    ServerRig rig;
    QTemporaryDir assets;
    // One required file is present and the others are left out, so the error has to name exactly
    // those that are missing.
    QFile index(assets.path() + QStringLiteral("/index.html"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("<p>");
    // Closing flushes the content to disk before the server looks at the folder.
    index.close();
    auto env = rig.environment();
    env.assetRoot = assets.path();
    rig.server = std::make_unique<WebServerService>(WebServerService::Collaborators {
        rig.devices.get(), rig.tokens.get(), rig.registry.get(), &rig.clock, env, false });
    LogCapture logs;
    EXPECT_ANY_THROW(runTask(rig.server->initialize()));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Critical file missing: js/connection.js")));
    // Both missing files appear in one message, and index.html, which exists, is not among them.
    EXPECT_TRUE(rig.server->lastErrorMessage()->contains(
        QStringLiteral("Exception: Missing critical web resource files: js/connection.js, main.js\n\nThis usually")));
}

} // namespace
} // namespace tavlimo::test
