// Two devices of one account, each a complete LAN server with its own keys, session, attestation
// coordinator and account peer service, on one in-memory DNS-SD network: they find each other,
// the smaller device id dials, the listener attests it and both carry encrypted texts and files
// both ways;
// signing out tears the link down on both sides. The application's return to the foreground,
// sent by the host over its lifecycle channel, re-announces and restarts the links' heartbeat
// clocks. And the service's start and stop: the setting, interleaved requests that end in the
// state the last one asked for, and a dial that ends with the service that made it.
#include "app/core/models/message_model.h"
#include "app/core/services/peer/auto_connect_coordinator.h"
#include "app/core/services/peer/lan_dns_sd_discovery_provider.h"
#include "app/core/services/peer/lan_txt_codec.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "tests/support/account_peer_node.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_server_environment.h"
#include "tests/support/qt_printers.h"
#include "tests/support/transfer_commands.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"
#include "runtime/app_lifecycle_state.h"
#include "runtime/standard_message_codec.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;
using runtime::AppLifecycleState;
using test::waitUntil;

const QString kOwner = QStringLiteral("owner@example.org");

// A file in `node`'s received files with these bytes.
bool receivedFile(test::AccountPeerNode& node, const QByteArray& bytes)
{
    const QString expected
        = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QDirIterator it(node.node.folder.path() + QStringLiteral("/receive_files"), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (test::sha256Of(it.next()) == expected)
            return true;
    return false;
}

bool receivedText(test::AccountPeerNode& node, const QString& from, const QString& text)
{
    for (const MessageModel& message : node.node.store->getMessagesForDevice(from))
        if (message.content() == text)
            return true;
    return false;
}

// What the host sends on every change of the window or the application's activity.
void announceLifecycle(test::AccountPeerNode& node, AppLifecycleState state)
{
    node.node.host->send(QString::fromLatin1(runtime::lifecycleChannelName),
                         *runtime::StandardMessageCodec::encode(runtime::lifecycleStateText(state)));
    test::drainEvents();
}

class AccountPeerServiceTest : public ::testing::Test {
protected:
    int announced() const { return int(dnsNetwork.instances(LanDnsSdDiscoveryProvider::kServiceType).size()); }
    std::optional<test::MemoryDnsSdNetwork::Instance> announcementOf(test::AccountPeerNode& node) const
    {
        for (const auto& instance : dnsNetwork.instances(LanDnsSdDiscoveryProvider::kServiceType))
            if (LanTxtCodec::valueOf(instance.txt, QStringLiteral("did")) == node.deviceId())
                return instance;
        return std::nullopt;
    }

    test::FakeAccountService service;
    test::MemoryDnsSdNetwork dnsNetwork;
};

TEST_F(AccountPeerServiceTest, TwoDevicesOfOneAccountConnectTalkAndPartOnSignOut)
{
    test::LogCapture logs;
    test::LinkedAccountPeers pair(service, dnsNetwork, kOwner);
    ASSERT_TRUE(pair.link()) << logs.messages().join(QLatin1Char('\n')).toStdString();
    test::AccountPeerNode& dialer = pair.dialer();
    test::AccountPeerNode& listener = pair.listener();
    EXPECT_EQ(dialer.peers->openChannelCount(), 1);
    EXPECT_EQ(listener.peers->openChannelCount(), 0) << "the larger id waits to be dialled";
    const auto trusted = listener.node.trustedDevices->getTrustedDevice(dialer.deviceId());
    ASSERT_TRUE(trusted);
    EXPECT_TRUE(trusted->isAccountTrusted());
    EXPECT_TRUE(logs.contains(QStringLiteral("同账号断言通过，连接已授权: ") + dialer.deviceId()));
    EXPECT_FALSE(logs.contains(QStringLiteral("verification_required")));
    EXPECT_EQ(listener.node.shownCode(), QString()) << "no code was shown";

    ASSERT_TRUE(dialer.node.sendText(listener.deviceId(), QStringLiteral("from the dialler")));
    ASSERT_TRUE(listener.node.sendText(dialer.deviceId(), QStringLiteral("from the listener")));
    EXPECT_TRUE(waitUntil([&] { return receivedText(listener, dialer.deviceId(), QStringLiteral("from the dialler")); }));
    EXPECT_TRUE(waitUntil([&] { return receivedText(dialer, listener.deviceId(), QStringLiteral("from the listener")); }));

    for (auto [from, to] : {std::pair{&dialer, &listener}, std::pair{&listener, &dialer}}) {
        QByteArray bytes(300 * 1024, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 31 + (from == &dialer ? 7 : 11)) & 0xff);
        const QString path = from->node.folder.path() + QStringLiteral("/outgoing-%1.bin").arg(from == &dialer ? 1 : 2);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        QCoro::waitFor(from->node.files->sendFile(path, to->deviceId()));
        EXPECT_TRUE(waitUntil([&] { return receivedFile(*to, bytes); })) << "the file arrived whole";
    }

    QCoro::waitFor(dialer.session->signOut());
    EXPECT_TRUE(waitUntil([&] { return !listener.connectedTo(dialer.deviceId()) && !dialer.connectedTo(listener.deviceId()); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("(code 1000, reason account_signed_out)")));
    EXPECT_FALSE(dialer.peers->isStarted());
    EXPECT_EQ(dialer.peers->openChannelCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return announced() == 1; })) << "the signed-out device withdrew its instance";
}

TEST_F(AccountPeerServiceTest, AReturnToTheForegroundReannouncesAndRestartsTheHeartbeatClocks)
{
    test::LogCapture logs;
    test::VirtualClock clock{QDateTime::currentDateTime()};
    test::LinkedAccountPeers pair(service, dnsNetwork, kOwner, clock);
    ASSERT_TRUE(pair.link()) << logs.messages().join(QLatin1Char('\n')).toStdString();
    test::AccountPeerNode& dialer = pair.dialer();
    test::AccountPeerNode& listener = pair.listener();
    announceLifecycle(dialer, AppLifecycleState::Resumed); // the window's first show

    // The first heartbeat is answered: from now on the dialler judges silence.
    clock.advance(5s);
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("Inner message type: heartbeat_reply")); }));
    // Then nothing of the listener reaches the dialler any more (its heartbeats still reach the
    // listener, which keeps the link).
    WebSocketConnection* link = dialer.node.server->connectionManager().getDeviceConnections(listener.deviceId())->first();
    link->blockSignals(true);

    // Closed to the tray: the window passes through inactive and hidden to paused.
    announceLifecycle(dialer, AppLifecycleState::Inactive);
    announceLifecycle(dialer, AppLifecycleState::Hidden);
    announceLifecycle(dialer, AppLifecycleState::Paused);
    clock.advance(10s);
    logs.clear();
    announceLifecycle(dialer, AppLifecycleState::Resumed);
    EXPECT_TRUE(waitUntil([&] {
        return logs.contains(QStringLiteral("环境变化(resumed)：刷新通告 + 放行退避 + 重扫"));
    })) << "a resume re-announces";

    // 25 s after the last answer, but only 15 s after the resume: the link stands.
    clock.advance(15s);
    test::drainEvents();
    EXPECT_FALSE(logs.contains(QStringLiteral("对端心跳超时，判定失联并断开"))) << "the resume restarted the silence clock";
    EXPECT_TRUE(dialer.connectedTo(listener.deviceId()));
    // 25 s after the resume it does not.
    clock.advance(10s);
    EXPECT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("对端心跳超时，判定失联并断开: peer=") + listener.deviceId()); }));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("对端 25s 内无任何入站消息，判定失联")));
}

TEST_F(AccountPeerServiceTest, ADialEndsWithTheServiceThatMadeIt)
{
    test::LogCapture logs;
    test::VirtualClock clock{QDateTime::currentDateTime()};
    test::AccountPeerNode node(test::findFreePortBlock(10), service, dnsNetwork, clock);
    ASSERT_TRUE(node.start(kOwner));
    ASSERT_TRUE(waitUntil([&] { return announcementOf(node).has_value(); }));

    // Another device of the account that takes the dial and never answers it.
    QWebSocketServer silent(QStringLiteral("silent"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    std::unique_ptr<QWebSocket> accepted;
    bool closed = false;
    QObject::connect(&silent, &QWebSocketServer::newConnection, [&] {
        accepted.reset(silent.nextPendingConnection());
        QObject::connect(accepted.get(), &QWebSocket::disconnected, [&] { closed = true; });
    });
    LocalPeerInfo info;
    info.did = QStringLiteral("server_zzzzzzzz-silent");
    info.name = QStringLiteral("Silent");
    info.port = silent.serverPort();
    info.dpk = QStringLiteral("AAAAAAAAAAAAAAAA");
    const auto own = announcementOf(node);
    info.ah = LanTxtCodec::valueOf(own->txt, QStringLiteral("ah"));
    info.ep = LanTxtCodec::valueOf(own->txt, QStringLiteral("ep"))->toLongLong();
    dnsNetwork.publish({LanTxtCodec::instanceName(info), LanDnsSdDiscoveryProvider::kServiceType, info.port,
                        LanTxtCodec::encode(info)});
    ASSERT_TRUE(waitUntil([&] { return accepted != nullptr; })) << "the service dials it";

    node.peers.reset();
    EXPECT_TRUE(waitUntil([&] { return closed; }, 3000)) << "the dial closed with the service, not 20 s later";
    // The dial's time limit passes with nothing left to resume.
    clock.advance(30s);
    test::drainEvents();
    EXPECT_FALSE(logs.contains(QStringLiteral("连接同账号对端失败 ")));
}

TEST_F(AccountPeerServiceTest, TheSettingKeepsItQuietUntilSwitchedOn)
{
    test::AccountPeerNode node(test::findFreePortBlock(10), service, dnsNetwork);
    QCoro::waitFor(node.settings->setAccountAutoConnect(false));
    ASSERT_TRUE(node.start(kOwner));
    test::drainEvents();
    EXPECT_FALSE(node.peers->isStarted());
    EXPECT_EQ(announced(), 0);

    // The account screen stores the user's choice, then tells the service.
    QCoro::waitFor(node.settings->setAccountAutoConnect(true));
    QCoro::waitFor(node.peers->onAutoConnectToggled(true));
    EXPECT_TRUE(node.peers->isStarted());
    EXPECT_TRUE(waitUntil([&] { return announced() == 1; }));

    QCoro::waitFor(node.settings->setAccountAutoConnect(false));
    QCoro::waitFor(node.peers->onAutoConnectToggled(false));
    EXPECT_FALSE(node.peers->isStarted());
    EXPECT_TRUE(waitUntil([&] { return announced() == 0; }));
}

TEST_F(AccountPeerServiceTest, InterleavedStartsAndStopsEndAsTheLastRequestAsked)
{
    test::AccountPeerNode node(test::findFreePortBlock(10), service, dnsNetwork);
    ASSERT_TRUE(node.start(kOwner));
    ASSERT_TRUE(waitUntil([&] { return node.peers->isStarted(); }));

    for (const bool last : {false, true}) {
        // None awaited: each lands while the one before it is still in flight.
        auto a = node.peers->onAutoConnectToggled(!last);
        auto b = node.peers->onAutoConnectToggled(last);
        auto c = node.peers->onAutoConnectToggled(!last);
        auto d = node.peers->onAutoConnectToggled(last);
        QCoro::waitFor(std::move(a));
        QCoro::waitFor(std::move(b));
        QCoro::waitFor(std::move(c));
        QCoro::waitFor(std::move(d));
        EXPECT_EQ(node.peers->isStarted(), last);
        EXPECT_EQ(node.peers->manager() != nullptr, last) << "started exactly with its parts";
        EXPECT_EQ(node.peers->coordinator() != nullptr, last);
        EXPECT_TRUE(waitUntil([&] { return announced() == (last ? 1 : 0); }));
    }
}

} // namespace
} // namespace tavlimo
