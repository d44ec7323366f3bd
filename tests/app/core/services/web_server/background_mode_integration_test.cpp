// The application leaving the foreground and coming back while the real server on 127.0.0.1
// serves a phone, on a virtual clock. The host's lifecycle states arrive over the lifecycle
// channel as the host sends them: on this platform paused (the window hidden to the tray or
// minimised) is the background, and inactive (another application has the focus) is not. With a
// transfer running, the peers are told, the engine takes its background window and time-outs,
// and the background-transfer notification shows and is refreshed every 5 s with the progress;
// on return the engine takes its foreground settings again, the peers are told and the
// notification goes; a server that nothing is connected to is restarted on return.

#include "app/core/services/notification_service.h"
#include "app/core/services/web_server/lifecycle_manager_service.h"
#include "runtime/standard_message_codec.h"
#include "tests/support/envelope_client.h"
#include "tests/support/messaging_node.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tavlimo;
using runtime::AppLifecycleState;
using test::EnvelopeClient;
using test::waitUntil;

namespace {

const QString kTransferId = QStringLiteral("00112233445566778899aabbccddeeff");

struct BackgroundMode : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(node.start()); }

    // What the host does on every change of the window or the application's activity.
    void announce(AppLifecycleState state)
    {
        node.host->send(QString::fromLatin1(runtime::lifecycleChannelName),
                        *runtime::StandardMessageCodec::encode(runtime::lifecycleStateText(state)));
        test::drainEvents();
    }
    // The window hidden to the tray, or minimised, and shown again: every step on the way.
    void leaveTheWindow()
    {
        for (AppLifecycleState state : {AppLifecycleState::Inactive, AppLifecycleState::Hidden, AppLifecycleState::Paused})
            announce(state);
    }
    void returnToTheWindow()
    {
        for (AppLifecycleState state : {AppLifecycleState::Hidden, AppLifecycleState::Inactive, AppLifecycleState::Resumed})
            announce(state);
    }

    void startReceiveFromPhoneA() { ASSERT_TRUE(phoneA.beginFileSend(kTransferId)); }

    static void expectStatus(const Json& status, bool background, const QString& senderId)
    {
        EXPECT_EQ(status["protocolVersion"], "1.0");
        EXPECT_EQ(status["isBackground"], background);
        EXPECT_EQ(json::stringField(status, "senderId"), senderId);
        EXPECT_EQ(status["transferTimeout"], background ? 60000 : 30000);
        EXPECT_EQ(status["maxConcurrentChunks"], background ? 2 : 3);
        EXPECT_TRUE(json::stringField(status, "timestamp"));
    }

    std::optional<NotificationRequest> shownTransferNotification() const
    {
        const auto it = node.notifier.visible.find(NotificationService::kBackgroundTransferId);
        return it == node.notifier.visible.end() ? std::nullopt : std::optional(it->second);
    }

    test::VirtualClock clock;
    test::MessagingNode node{test::findFreePortBlock(10), clock};
    EnvelopeClient phoneA{node, QStringLiteral("phone_a"), QStringLiteral("Phone A")};
};

TEST_F(BackgroundMode, ATransferInTheBackgroundTellsThePeersSlowsTheEngineAndKeepsTheNotificationFresh)
{
    ASSERT_TRUE(phoneA.connect());
    announce(AppLifecycleState::Resumed);
    startReceiveFromPhoneA();
    const QString status = QStringLiteral("background_mode_status");
    const FileTransferManager& engine = node.files->transfers();

    // A click into another application and back is no trip to the background.
    announce(AppLifecycleState::Inactive);
    announce(AppLifecycleState::Resumed);
    test::drainEvents();
    EXPECT_TRUE(phoneA.opened(status).empty());
    EXPECT_FALSE(engine.isBackgroundMode());
    EXPECT_FALSE(shownTransferNotification());

    leaveTheWindow();
    ASSERT_TRUE(phoneA.waitForOpened(status));
    EXPECT_EQ(phoneA.opened(status).size(), 1u) << "told once, at the pause";
    expectStatus(phoneA.opened(status).back(), true, node.deviceId());
    EXPECT_TRUE(engine.isBackgroundMode());
    EXPECT_EQ(engine.config().maxConcurrentChunks, 2);
    EXPECT_EQ(engine.config().chunkAckTimeout, std::chrono::milliseconds(30000));
    ASSERT_TRUE(waitUntil([&] { return shownTransferNotification().has_value(); }));
    EXPECT_EQ(shownTransferNotification()->body, QStringLiteral("File notes.txt is being transferred in the background"));

    const auto updates = [&] {
        int n = 0;
        for (const NotificationRequest& shown : node.notifier.history)
            n += shown.id == NotificationService::kBackgroundTransferId && shown.progress ? 1 : 0;
        return n;
    };
    clock.advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(updates(), 0);
    clock.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(waitUntil([&] { return updates() == 1; }));
    EXPECT_EQ(shownTransferNotification()->body, QStringLiteral("正在传输: notes.txt (33.3%)"));
    EXPECT_EQ(shownTransferNotification()->progress, 33);
    clock.advance(std::chrono::milliseconds(5000));
    ASSERT_TRUE(waitUntil([&] { return updates() == 2; }));

    // Back while the phone is still connected: full speed again, and the phone is told so.
    returnToTheWindow();
    ASSERT_TRUE(phoneA.waitForOpened(status, 2));
    EXPECT_EQ(phoneA.opened(status).size(), 2u);
    expectStatus(phoneA.opened(status).back(), false, node.deviceId());
    EXPECT_FALSE(engine.isBackgroundMode());
    EXPECT_EQ(engine.config().maxConcurrentChunks, 3);
    EXPECT_EQ(engine.config().chunkAckTimeout, std::chrono::milliseconds(15000));
    ASSERT_TRUE(waitUntil([&] { return !shownTransferNotification(); })) << "the user is back";
    EXPECT_FALSE(node.backgroundTransfers->isRunning());
    EXPECT_TRUE(node.server->isRunning()) << "a connected server is not restarted";
}

TEST_F(BackgroundMode, TheNetworkComingBackDuringABackgroundTransferLeavesTheStoppedServerAlone)
{
    ASSERT_TRUE(phoneA.connect());
    announce(AppLifecycleState::Resumed);
    startReceiveFromPhoneA();
    leaveTheWindow();
    ASSERT_TRUE(node.files->transfers().isBackgroundMode());

    QCoro::waitFor(node.server->stop());
    node.connectivitySource.deliver({ConnectivityKind::none});
    node.connectivitySource.deliver({ConnectivityKind::wifi});
    clock.advance(std::chrono::milliseconds(1000));
    test::drainEvents();
    EXPECT_FALSE(node.server->isRunning());
}

TEST_F(BackgroundMode, WithoutTransfersNothingIsToldAndAReturnWithNothingConnectedRestartsTheServer)
{
    QSignalSpy states(node.server.get(), &WebServerService::serverState);
    // Start-up: the window is out of sight until it shows, then the application becomes active.
    // That first show is no return from the background: nothing is restarted.
    for (AppLifecycleState state : {AppLifecycleState::Paused, AppLifecycleState::Hidden, AppLifecycleState::Inactive,
                                    AppLifecycleState::Resumed})
        announce(state);
    clock.advance(std::chrono::milliseconds(1000));
    test::drainEvents();
    EXPECT_TRUE(states.isEmpty());

    leaveTheWindow();
    EXPECT_FALSE(node.files->transfers().isBackgroundMode());
    EXPECT_FALSE(shownTransferNotification());

    returnToTheWindow();
    // The restart pauses half a second between the stop and the start.
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(std::chrono::milliseconds(100));
        return states.size() >= 4;
    }));
    QList<ServerState> seen;
    for (const auto& args : states)
        seen.append(args.at(0).value<ServerState>());
    EXPECT_EQ(seen, (QList<ServerState>{ServerState::stopping, ServerState::stopped, ServerState::starting,
                                        ServerState::running}));
    EXPECT_TRUE(node.server->isRunning());
}

TEST_F(BackgroundMode, TheNetworkComingBackRestartsAStoppedServer)
{
    QCoro::waitFor(node.server->stop());
    ASSERT_FALSE(node.server->isRunning());
    node.connectivitySource.deliver({ConnectivityKind::none});
    node.connectivitySource.deliver({ConnectivityKind::ethernet});
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(waitUntil([&] { return node.server->isRunning(); }));
}

TEST_F(BackgroundMode, AQuitTellsTheCallbacksAndStopsTheServerWithoutForce)
{
    ASSERT_TRUE(phoneA.connect());
    std::vector<bool> told;
    // Registered twice under one key: told once.
    const int key = 0;
    node.server->addBackgroundTransferCallback([&](bool active) { told.push_back(active); }, &key);
    node.server->addBackgroundTransferCallback([&](bool active) { told.push_back(!active); }, &key);
    announce(AppLifecycleState::Detached);
    ASSERT_TRUE(waitUntil([&] { return !node.server->isRunning(); }));
    EXPECT_EQ(told, std::vector<bool>{false});
}

} // namespace
