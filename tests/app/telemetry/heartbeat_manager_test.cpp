// Sessions and heartbeats of the package as production wires them: the lifecycle reaches the
// heartbeats through the runtime's channel, time is virtual, the service is the local one.
#include "app/telemetry/heartbeat_manager.h"

#include "tests/support/telemetry_rig.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace std::chrono_literals;
using runtime::AppLifecycleState;
using test::LocalHttpsServer;
using test::LocalTelemetryService;

namespace {

class HeartbeatTest : public ::testing::Test {
protected:
    telemetry::HeartbeatManager& heartbeats() { return rig.status().heartbeats(); }

    // The n-th heartbeat (1-based) has reached the service and its answer has been taken in.
    Json heartbeat(size_t n)
    {
        EXPECT_TRUE(rig.waitFor(LocalTelemetryService::heartbeat, n)) << "heartbeat " << n;
        EXPECT_TRUE(test::waitUntil([&] { return heartbeats().completedHeartbeats() >= int(n); }));
        return rig.service.requestsTo(LocalTelemetryService::heartbeat).at(n - 1).json();
    }

    void refuseHeartbeats() { rig.service.answer(LocalTelemetryService::heartbeat, LocalHttpsServer::Reply{500, {}}); }
    void acceptHeartbeats() { rig.service.acceptAll(); }

    test::TelemetryRig rig;
};

} // namespace

TEST_F(HeartbeatTest, DurationCountsFromTheLastAcceptedHeartbeat)
{
    heartbeats();
    const Json first = heartbeat(1);
    EXPECT_EQ(first["duration"], 0);
    ASSERT_TRUE(first.contains("session_id"));
    EXPECT_EQ(first["device_info"]["platform"], "linux");
    EXPECT_EQ(first["device_info"]["device_brand"], "QEMU");

    rig.clock.advance(60s);
    EXPECT_EQ(heartbeat(2)["duration"], 60);

    // A refused heartbeat changes nothing: the next one spans both minutes.
    refuseHeartbeats();
    rig.clock.advance(60s);
    EXPECT_EQ(heartbeat(3)["duration"], 60);
    acceptHeartbeats();
    rig.clock.advance(60s);
    const Json fourth = heartbeat(4);
    EXPECT_EQ(fourth["duration"], 120);
    EXPECT_EQ(fourth["session_id"], first["session_id"]);
}

TEST_F(HeartbeatTest, WithoutAnAcceptedHeartbeatTheNextReportsZero)
{
    refuseHeartbeats();
    heartbeats();
    EXPECT_EQ(heartbeat(1)["duration"], 0);
    acceptHeartbeats();
    rig.clock.advance(60s);
    EXPECT_EQ(heartbeat(2)["duration"], 0);
    rig.clock.advance(60s);
    EXPECT_EQ(heartbeat(3)["duration"], 60);
}

TEST_F(HeartbeatTest, HidingPausesAndShowingResumesTheSessionUntilItTimesOut)
{
    heartbeats();
    const Json first = heartbeat(1);

    // A system dialog taking the focus is still use: the minute ticks on.
    rig.announce(AppLifecycleState::Inactive);
    rig.clock.advance(60s);
    EXPECT_EQ(heartbeat(2)["duration"], 60);

    rig.announce(AppLifecycleState::Hidden);
    rig.clock.advance(10min);
    test::drainEvents();
    EXPECT_EQ(rig.service.requestsTo(LocalTelemetryService::heartbeat).size(), 2u);
    rig.announce(AppLifecycleState::Resumed);
    const Json resumed = heartbeat(3);
    EXPECT_EQ(resumed["duration"], 600); // the paused time included
    EXPECT_EQ(resumed["session_id"], first["session_id"]);
    rig.clock.advance(60s);
    EXPECT_EQ(heartbeat(4)["duration"], 60);

    // 1800 seconds exactly still count as the same session; one more does not.
    rig.announce(AppLifecycleState::Paused);
    rig.clock.advance(1800s);
    rig.announce(AppLifecycleState::Resumed);
    EXPECT_EQ(heartbeat(5)["session_id"], first["session_id"]);
    rig.announce(AppLifecycleState::Hidden);
    rig.clock.advance(1801s);
    rig.announce(AppLifecycleState::Resumed);
    const Json renewed = heartbeat(6);
    EXPECT_EQ(renewed["duration"], 0);
    EXPECT_NE(renewed["session_id"], first["session_id"]);
}

TEST_F(HeartbeatTest, AfterDetachNothingIsSentAndEventsCarryNoSession)
{
    heartbeats();
    heartbeat(1);
    QCoro::waitFor(rig.status().track(QStringLiteral("message"), QStringLiteral("send_text")));
    EXPECT_TRUE(rig.service.requestsTo(LocalTelemetryService::track).at(0).json().contains("session_id"));

    rig.announce(AppLifecycleState::Detached);
    rig.clock.advance(5min);
    rig.announce(AppLifecycleState::Resumed); // nothing starts the heartbeats again in this run
    rig.clock.advance(5min);
    test::drainEvents();
    EXPECT_EQ(rig.service.requestsTo(LocalTelemetryService::heartbeat).size(), 1u);
    EXPECT_FALSE(heartbeats().sessionId());

    QCoro::waitFor(rig.status().track(QStringLiteral("message"), QStringLiteral("send_text")));
    EXPECT_FALSE(rig.service.requestsTo(LocalTelemetryService::track).at(1).json().contains("session_id"));
}

TEST_F(HeartbeatTest, HiddenWhileTheFirstHeartbeatIsOnItsWayStartsNoTimer)
{
    rig.service.answer(LocalTelemetryService::heartbeat, std::nullopt);
    heartbeats();
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::heartbeat, 1));
    rig.announce(AppLifecycleState::Hidden);
    rig.clock.advance(10s); // the first one times out now
    ASSERT_TRUE(test::waitUntil([&] { return heartbeats().completedHeartbeats() == 1; }));
    rig.clock.advance(5min);
    test::drainEvents();
    EXPECT_EQ(rig.service.requestsTo(LocalTelemetryService::heartbeat).size(), 1u);
}
