/*
 * Checks how the connection manager files sockets under ids, ties them to devices, drops those
 * that fall silent and cleans up after them. Registry wires the manager to its services on one
 * LateClock, and admitDesktopPeer takes a socket through the admission calls in order. The tests
 * then move time and ask whether getConnectionId still finds the socket. Time moves in two ways:
 * advancing `base` runs timers, while `skewMs` changes only the reading those timers see.
 */
#include "app/core/platform/preference_store.h"
#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/core/services/download_token_manager.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// The virtual clock's timers, with a reading that can jump ahead of them: what a frozen or
// throttled process sees when its timers fire late.
class LateClock final : public Clock {
public:
    // Only the reading is skewed. schedule() goes straight to `base`, so raising `skewMs` fires
    // nothing by itself, but the next callback finds the time further on than its delay accounts
    // for.
    QDateTime now() const override { return base.now().addMSecs(skewMs); }
    std::unique_ptr<ClockTimer> schedule(Duration delay, std::function<void()> callback, bool repeating) override
    {
        return base.schedule(delay, std::move(callback), repeating);
    }
    test::VirtualClock base;
    qint64 skewMs = 0;
};

// The registry on sockets that never connect: it keys and closes them, nothing more.
struct Registry {
    // Order matters: each member is built from those above it, so the clock comes first.
    // Destruction runs in reverse, so the sockets go while the manager still exists.
    LateClock clock;
    MemoryPreferenceStore preferences;
    DiscoveryService discovery { clock };
    DeviceManagerService devices { { &preferences, &discovery, &clock, DeviceFingerprint::shortId, nullptr } };
    DownloadTokenManager tokens { clock };
    WebSocketConnectionManager connections { devices, tokens, discovery, clock };
    std::vector<std::unique_ptr<WebSocketConnection>> sockets;

    // Brings a socket to the state of a known desktop device with a measured heartbeat. The clock
    // moves on by `heartbeatSeconds`, so a test's own time starts there and not at zero.
    WebSocketConnection* admitDesktopPeer(const QString& deviceId, int heartbeatSeconds)
    {
        // The vector owns the socket. The raw pointer stays good when the vector grows, since only
        // the unique_ptr moves.
        sockets.push_back(std::make_unique<WebSocketConnection>(qint64(1) << 20));
        WebSocketConnection* channel = sockets.back().get();
        connections.handleNewConnection(channel);
        devices.updateDeviceInfo(deviceId,
            DeviceModel(deviceId, QStringLiteral("Desk"), QStringLiteral("desktop"), QString(), 0, QString(),
                std::nullopt, false, true));
        // The id exists only once handleNewConnection has run; dereferencing it earlier would be
        // undefined behaviour.
        connections.updateDeviceMapping(*connections.getConnectionId(channel), deviceId);
        connections.registerDeviceConnection(deviceId, channel);
        // Two heartbeats with the advance between them give the manager an interval to measure,
        // and the inbound mark after them starts the silence from this moment.
        connections.markHeartbeatSeen(channel);
        clock.base.advance(std::chrono::seconds(heartbeatSeconds));
        connections.markHeartbeatSeen(channel);
        connections.markInboundActivity(channel);
        return channel;
    }
};

TEST(WebSocketConnectionManager, ALateReaperTickClosesNothingAndRestartsIdlePeriods)
{
    Registry r;
    WebSocketConnection* peer = r.admitDesktopPeer(QStringLiteral("desk"), 3); // limit 20 s
    r.clock.base.advance(std::chrono::seconds(15));
    test::LogCapture logs;
    // The peer was last heard at 3 s. After the advance below `base` stands at 23 s and the clock
    // reads 35 s, so it looks silent for 32 s, past the 20 s limit, and must still be kept. The
    // skew then stays constant, so later ticks are spaced normally again.
    r.clock.skewMs = 12000; // the next tick arrives 12 s after the one before it
    r.clock.base.advance(std::chrono::seconds(5));
    EXPECT_TRUE(r.connections.getConnectionId(peer).has_value());
    EXPECT_FALSE(logs.contains(QStringLiteral("判定已断网并主动关闭")));

    // Silence is counted afresh from the late tick.
    r.clock.base.advance(std::chrono::seconds(20));
    EXPECT_TRUE(r.connections.getConnectionId(peer).has_value());
    // The 20 s before this did not exceed the limit as counted from the late tick; these 5 s do.
    r.clock.base.advance(std::chrono::seconds(5));
    EXPECT_FALSE(r.connections.getConnectionId(peer).has_value());
    EXPECT_TRUE(logs.contains(
        LogLevel::Warning, QStringLiteral("连接静默超过 20s，判定已断网并主动关闭: web_unknown_client_")));
}

TEST(WebSocketConnectionManager, OutboundPeersAreNumberedApartAndNeverReaped)
{
    Registry r;
    auto outbound = std::make_unique<WebSocketConnection>(qint64(1) << 20);
    const QString id = r.connections.registerOutboundConnection(outbound.get(), QStringLiteral("10.0.0.8"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^peer_out_\\d{13}_[0-9a-z]{8}$")).match(id).hasMatch())
        << id.toStdString();
    EXPECT_EQ(r.connections.getConnectionIp(outbound.get()), QStringLiteral("10.0.0.8"));
    // The outbound socket gets a device, a mapping and a heartbeat just as an admitted peer does,
    // so it is not spared for want of them.
    r.devices.updateDeviceInfo(QStringLiteral("acct"),
        DeviceModel(QStringLiteral("acct"), QStringLiteral("Mac"), QStringLiteral("desktop"), QString(), 0, QString(),
            std::nullopt, false, true));
    r.connections.updateDeviceMapping(id, QStringLiteral("acct"));
    r.connections.registerDeviceConnection(QStringLiteral("acct"), outbound.get());
    r.connections.markHeartbeatSeen(outbound.get());
    // 40 steps of 5 s make 200 s without inbound activity, ten times the 20 s limit in the test
    // above.
    for (int i = 0; i < 40; ++i)
        r.clock.base.advance(std::chrono::seconds(5));
    EXPECT_EQ(r.connections.getConnectionId(outbound.get()), id);
}

TEST(WebSocketConnectionManager, EndingAConnectionTwiceChangesNothingTheSecondTime)
{
    Registry r;
    WebSocketConnection* peer = r.admitDesktopPeer(QStringLiteral("desk"), 3);
    QStringList cleaned;
    r.connections.hooks.cleanupVerificationForConnection = [&](const QString& id) { cleaned << id; };
    // Taken before the disconnection, after which the manager no longer knows the socket.
    const QString id = *r.connections.getConnectionId(peer);
    EXPECT_TRUE(id.startsWith(QStringLiteral("web_unknown_client_")));
    r.connections.handleDisconnection(peer);
    r.connections.handleDisconnection(peer);
    // Exactly one entry: the second call found nothing to end and did not run the hook again.
    EXPECT_EQ(cleaned, QStringList { id });
    // A device whose last connection has gone yields null, not an empty set, so callers have to
    // check the pointer.
    EXPECT_EQ(r.connections.getDeviceConnections(QStringLiteral("desk")), nullptr);
    EXPECT_TRUE(r.connections.allConnections().isEmpty());
    EXPECT_EQ(r.clock.base.pendingTimers(), 0); // the reaper stops with the last connection
}

} // namespace
} // namespace tavlimo
