// The application leaving the foreground and coming back while the real server on 127.0.0.1
// serves a phone, on a virtual clock. The host's lifecycle states arrive over the lifecycle
// channel as the host sends them; on this platform a hidden window and an inactive application
// both count as the background. With a transfer running, the peers are told, the engine takes its
// background window and time-outs, and the background-transfer notification shows and is
// refreshed every 5 s with the progress; on return the peers are told again and the notification
// goes; a server that nothing is connected to is restarted on return.

#include "app/core/services/file_service/file_chunk.h"
#include "app/core/services/notification_service.h"
#include "app/core/services/web_server/lifecycle_manager_service.h"
#include "app/core/utils/base64.h"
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

    // Phone A announces a 4-byte-chunk file of three chunks and sends the first: a receive
    // that runs until the rest arrives.
    void startReceiveFromPhoneA()
    {
        phoneA.sendSealed(Json{{"type", "file_info"}, {"protocolVersion", "1.0"}, {"transferId", json::toStd(kTransferId)},
                               {"filename", "notes.txt"}, {"size", 10}, {"totalChunks", 3}, {"chunkSize", 4},
                               {"senderId", json::toStd(phoneA.deviceId)}});
        ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("file_info_ack")));
        const QByteArray first("aaaa");
        const auto sealed = phoneA.keys.crypto.encryptBinaryRawWithPeerKey(node.envelopeCrypto->getPublicKeyPem(), first);
        phoneA.socket().send(Json{{"type", "encrypted_file_chunk"}, {"transferId", json::toStd(kTransferId)},
                                  {"chunkIndex", 0}, {"checksum", json::toStd(FileChunk::calculateChunkHash(first))},
                                  {"ciphertext", json::toStd(base64::encode(sealed->ciphertext))},
                                  {"iv", json::toStd(base64::encode(sealed->nonce))},
                                  {"senderId", json::toStd(phoneA.deviceId)}});
        ASSERT_TRUE(phoneA.waitForOpened(QStringLiteral("chunk_received")));
    }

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

    announce(AppLifecycleState::Hidden);
    ASSERT_TRUE(phoneA.waitForOpened(status));
    expectStatus(phoneA.opened(status).back(), true, node.deviceId());
    const FileTransferManager& engine = node.files->transfers();
    EXPECT_TRUE(engine.isBackgroundMode());
    EXPECT_EQ(engine.config().maxConcurrentChunks, 2);
    EXPECT_EQ(engine.config().chunkAckTimeout, std::chrono::milliseconds(30000));
    ASSERT_TRUE(waitUntil([&] { return shownTransferNotification().has_value(); }));
    EXPECT_EQ(shownTransferNotification()->body, QStringLiteral("File notes.txt is being transferred in the background"));

    // Leaving the window for another application changes nothing more: still the background.
    announce(AppLifecycleState::Inactive);
    EXPECT_EQ(phoneA.opened(status).size(), 1u);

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

    announce(AppLifecycleState::Resumed);
    ASSERT_TRUE(phoneA.waitForOpened(status, 2));
    expectStatus(phoneA.opened(status).back(), false, node.deviceId());
    ASSERT_TRUE(waitUntil([&] { return !shownTransferNotification(); })) << "the user is back";
    // With peers still connected the engine keeps its background settings until nothing is.
    EXPECT_TRUE(engine.isBackgroundMode());
    EXPECT_FALSE(node.backgroundTransfers->isRunning());

    // Back online while the server is down but background mode is on: no restart.
    QCoro::waitFor(node.server->stop());
    node.connectivitySource.deliver({ConnectivityKind::none});
    node.connectivitySource.deliver({ConnectivityKind::wifi});
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(node.server->isRunning());
}

TEST_F(BackgroundMode, WithoutTransfersNothingIsToldAndAReturnWithNothingConnectedRestartsTheServer)
{
    QSignalSpy states(node.server.get(), &WebServerService::serverState);
    // Start-up: the window is hidden until it shows, then the application becomes active. That
    // first show is no return from the background: nothing is restarted.
    for (AppLifecycleState state : {AppLifecycleState::Hidden, AppLifecycleState::Inactive, AppLifecycleState::Resumed})
        announce(state);
    clock.advance(std::chrono::milliseconds(1000));
    test::drainEvents();
    EXPECT_TRUE(states.isEmpty());

    announce(AppLifecycleState::Hidden);
    EXPECT_FALSE(node.files->transfers().isBackgroundMode());
    EXPECT_FALSE(shownTransferNotification());

    announce(AppLifecycleState::Resumed);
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
