// The listening side's attestation sessions over a device signed in to the local account
// service, on the virtual clock: registration and tokens, the channel-ready refusals, the result
// limits and the inbound account peers. The whole exchange over real sockets is in the account
// peer service's integration test.
#include "app/core/services/peer/server_attest_coordinator.h"

#include "tests/support/account_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/task_probe.h"
#include "tests/support/virtual_clock.h"

#include "app/core/services/web_server/websocket/websocket_connection.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

const QString kPeer = QStringLiteral("server_peer");

// The coordinator is built from the clock, the device's session and its keys, so it is declared
// after them: members are initialised from top to bottom and destroyed in reverse.
class ServerAttestCoordinatorTest : public ::testing::Test {
protected:
    ServerAttestCoordinatorTest()
    {
        // The account service takes its time from the virtual clock, in whole seconds, so
        // advancing the clock moves the service and the coordinator together.
        service.nowSeconds = [this] { return clock.nowMs() / 1000; };
        // Only the local device signs in. The peer is there to supply an id and a pair of public
        // keys.
        device.signIn(QStringLiteral("owner@example.org"));
        // Both callbacks append to one list, so a test can compare the order of connects and
        // disconnects as well as their number.
        coordinator.onInboundConnected = [this](const QString& id) { events << QStringLiteral("in ") + id; };
        coordinator.onInboundDisconnected = [this](const QString& id) { events << QStringLiteral("out ") + id; };
    }

    QCoro::Task<QString> systemName() { co_return QStringLiteral("Office"); }
    // Reads a result that should need no virtual time: pending events are drained once and the
    // clock stays still. A wait that is still open fails the expectation and yields the reason
    // "(pending)", so the caller's comparison shows what happened instead of reading an empty
    // value.
    AttestResult resultOf(int token)
    {
        test::TaskProbe<AttestResult> probe(coordinator.awaitResult(token));
        test::drainEvents();
        EXPECT_TRUE(probe.done());
        return probe.value().value_or(AttestResult::fail(QStringLiteral("(pending)")));
    }

    test::VirtualClock clock;
    test::FakeAccountService service;
    test::AccountDevice device{service, clock, QStringLiteral("server_self")};
    test::AccountDevice peer{service, clock, kPeer};
    ServerAttestCoordinator coordinator{{device.session(), *device.keys, [] { return QStringLiteral("server_self"); },
                                         [this] { return systemName(); }, clock}};
    WebSocketConnection first { 1 << 20 };
    WebSocketConnection second { 1 << 20 };
    QStringList events;
};

TEST_F(ServerAttestCoordinatorTest, TokensPerSocketAndPendingPerDevice)
{
    const auto token = coordinator.registerSocket(kPeer, &first);
    ASSERT_TRUE(token);
    // Claiming a registered socket again under another device id returns the token it already has,
    // without an error.
    EXPECT_EQ(coordinator.registerSocket(QStringLiteral("server_other"), &first), token) << "the first claim stays";
    // A device may attest over two sockets at once. Each gets its own token, while hasPending
    // answers for the device as a whole.
    const auto another = coordinator.registerSocket(kPeer, &second);
    ASSERT_TRUE(another);
    EXPECT_NE(*another, *token);
    EXPECT_TRUE(coordinator.isAttestSocket(&first));

    coordinator.clear(*token);
    EXPECT_FALSE(coordinator.isAttestSocket(&first));
    EXPECT_TRUE(coordinator.hasPending(kPeer)) << "the second socket still attests";
    // Awaiting a cleared token ends at once with its own reason. It does not run into the time
    // limit.
    EXPECT_EQ(resultOf(*token).reason(), QStringLiteral("unknown_token"));
    // The second way to end a session goes by the socket instead of the token. This was the
    // device's last session, so nothing is pending afterwards.
    coordinator.clearBySocket(&second);
    EXPECT_FALSE(coordinator.hasPending(kPeer));

    const auto third = coordinator.registerSocket(kPeer, &first);
    ASSERT_TRUE(third);
    // The same socket gets a higher number after being cleared, so a token held from the earlier
    // session cannot reach the new one.
    EXPECT_GT(*third, *another) << "tokens are never reused";
}

TEST_F(ServerAttestCoordinatorTest, SignedOutRegistersNothing)
{
    test::LogCapture logs;
    QCoro::waitFor(device.session().signOut());
    // The refusal is an empty token, and it leaves neither a socket entry nor a pending device
    // behind.
    EXPECT_FALSE(coordinator.registerSocket(kPeer, &first));
    EXPECT_FALSE(coordinator.isAttestSocket(&first));
    EXPECT_FALSE(coordinator.hasPending(kPeer));
    EXPECT_TRUE(logs.contains(QStringLiteral("本机未登录，拒绝账号断言连接: ") + kPeer));
}

TEST_F(ServerAttestCoordinatorTest, ChannelReadyRefusals)
{
    // Each row spoils one argument and keeps the others sound, so the reason can come from that
    // argument alone. A missing key and an empty one must give the same reason.
    const struct {
        const char* name;
        QString handshakeSender;
        std::optional<QString> encryptionKey;
        std::optional<QString> signingKey;
        const char* reason;
    } cases[] = {
        {"another id in the handshake", QStringLiteral("server_impostor"), peer.publicKey(), peer.signingKey(),
         "device_id_query_handshake_mismatch"},
        {"no encryption key", kPeer, std::nullopt, peer.signingKey(), "no_peer_encryption_key"},
        {"an empty encryption key", kPeer, QString(), peer.signingKey(), "no_peer_encryption_key"},
        {"no signing key", kPeer, peer.publicKey(), std::nullopt, "no_peer_signing_key"},
        {"an empty signing key", kPeer, peer.publicKey(), QString(), "no_peer_signing_key"},
    };
    for (const auto& c : cases) {
        // A new socket for each row gives it a session of its own, since a session takes the
        // channel-ready step only once.
        WebSocketConnection socket { 1 << 20 };
        const auto token = coordinator.registerSocket(kPeer, &socket);
        ASSERT_TRUE(token);
        coordinator.onChannelReadyForSocket(&socket, c.handshakeSender, c.encryptionKey, c.signingKey);
        // The step runs once: a second, sound call changes nothing.
        coordinator.onChannelReadyForSocket(&socket, kPeer, peer.publicKey(), peer.signingKey());
        // The result is awaited only after the refusal, so a session has to keep its result for a
        // later reader.
        EXPECT_EQ(resultOf(*token).reason(), QString::fromLatin1(c.reason)) << c.name;
        coordinator.clear(*token);
    }
    // An unregistered socket is ignored.
    coordinator.onChannelReadyForSocket(&first, kPeer, peer.publicKey(), peer.signingKey());
    // The call must not create a session for a socket that was never registered.
    EXPECT_FALSE(coordinator.isAttestSocket(&first));
}

TEST_F(ServerAttestCoordinatorTest, AResultIsAwaitedForTwentySeconds)
{
    const auto token = coordinator.registerSocket(kPeer, &first);
    ASSERT_TRUE(token);
    test::TaskProbe<AttestResult> probe(coordinator.awaitResult(*token));
    // The two steps add up to 20000 ms, which puts the limit between 19999 ms and 20000 ms.
    clock.advance(19999ms);
    EXPECT_FALSE(probe.done());
    clock.advance(1ms);
    ASSERT_TRUE(probe.done());
    EXPECT_EQ(probe.value()->reason(), QStringLiteral("timeout"));
    EXPECT_TRUE(coordinator.hasPending(kPeer)) << "the session stays until the server clears it";

    // A negotiation that started and heard nothing ends by its own 15 s limit; clearing a pending
    // session disposes it.
    coordinator.onChannelReadyForSocket(&first, kPeer, peer.publicKey(), peer.signingKey());
    // The same token can be awaited again after a timeout. This wait began 15 s ago when it ends,
    // short of its own 20 s limit, so the timeout comes from the negotiation.
    test::TaskProbe<AttestResult> negotiated(coordinator.awaitResult(*token));
    clock.advance(15s);
    ASSERT_TRUE(negotiated.done());
    EXPECT_EQ(negotiated.value()->reason(), QStringLiteral("timeout"));

    const auto other = coordinator.registerSocket(kPeer, &second);
    // The wait has to be open before the session is cleared: it then ends as "disposed", whereas a
    // wait begun after the clearing gets "unknown_token".
    test::TaskProbe<AttestResult> disposed(coordinator.awaitResult(*other));
    coordinator.clear(*other);
    test::drainEvents();
    ASSERT_TRUE(disposed.done());
    EXPECT_EQ(disposed.value()->reason(), QStringLiteral("disposed"));
}

TEST_F(ServerAttestCoordinatorTest, InboundAccountPeers)
{
    test::LogCapture logs;
    coordinator.notifyInboundDisconnected(kPeer);
    EXPECT_TRUE(events.isEmpty()) << "never inbound: no callback";
    EXPECT_FALSE(logs.contains(QStringLiteral("inbound 账号连接断开")));

    coordinator.notifyInbound(kPeer);
    EXPECT_TRUE(coordinator.isInbound(kPeer));
    coordinator.notifyInboundDisconnected(kPeer);
    EXPECT_EQ(events, (QStringList{QStringLiteral("in ") + kPeer, QStringLiteral("out ") + kPeer}));
    EXPECT_TRUE(logs.contains(QStringLiteral("inbound 账号连接断开: ") + kPeer));

    coordinator.notifyInbound(kPeer);
    coordinator.resetInbound();
    coordinator.notifyInboundDisconnected(kPeer);
    // The three entries are in and out from the first round and in from the second.
    EXPECT_EQ(events.size(), 3) << "a reset forgets without telling, and the later close tells nobody";

    // An exception from a listener stays inside the coordinator and does not reach the code that
    // reports the connection.
    coordinator.onInboundConnected = [](const QString&) { throw std::runtime_error("listener failed"); };
    EXPECT_NO_THROW(coordinator.notifyInbound(kPeer));
}

} // namespace
} // namespace tavlimo
