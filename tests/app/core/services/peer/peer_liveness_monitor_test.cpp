#include "app/core/services/peer/peer_liveness_monitor.h"

#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

class PeerLivenessMonitorTest : public ::testing::Test {
protected:
    test::LogCapture logs;
    test::VirtualClock clock;
    int heartbeats = 0;
    int lost = 0;
    PeerLivenessMonitor monitor{[this] { ++heartbeats; }, [this] { ++lost; }, clock};
};

TEST_F(PeerLivenessMonitorTest, BeatsEveryFiveSecondsAndDropsAPeerSilentForTwentyAfterItAnswered)
{
    monitor.start();
    clock.advance(5s);
    EXPECT_EQ(heartbeats, 1);
    clock.advance(1s);
    monitor.noteInbound(); // the peer answered after our first heartbeat: the limit applies now
    clock.advance(19s); // the tick at 25 s sees 19 s of silence: still alive
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(heartbeats, 5);
    clock.advance(5s); // the tick at 30 s sees 24 s of silence
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(heartbeats, 5) << "no heartbeat on the tick that judges the peer lost";
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("对端 24s 内无任何入站消息，判定失联")));
    clock.advance(60s);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(heartbeats, 5);
}

TEST_F(PeerLivenessMonitorTest, APeerThatNeverAnswersAfterTheFirstHeartbeatIsNotJudged)
{
    monitor.start();
    monitor.noteInbound(); // before any heartbeat: does not arm the limit
    clock.advance(120s);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(heartbeats, 24);
}

// Time that jumps while the timers stand still, as for a suspended process.
class SuspendableClock final : public Clock {
public:
    explicit SuspendableClock(test::VirtualClock& base) : base_(base) {}
    QDateTime now() const override { return base_.now().addMSecs(suspendedMs_); }
    std::unique_ptr<ClockTimer> schedule(Duration delay, std::function<void()> callback, bool repeating) override
    {
        return base_.schedule(delay, std::move(callback), repeating);
    }
    void suspend(Duration length) { suspendedMs_ += length.count(); }

private:
    test::VirtualClock& base_;
    qint64 suspendedMs_ = 0;
};

TEST_F(PeerLivenessMonitorTest, ALateTickAndAReturnToTheForegroundRestartTheSilenceClock)
{
    SuspendableClock wall(clock);
    PeerLivenessMonitor suspended([this] { ++heartbeats; }, [this] { ++lost; }, wall);
    suspended.start();
    clock.advance(5s);
    suspended.noteInbound();
    wall.suspend(30s); // the next tick comes 35 s after the last one
    clock.advance(5s);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("心跳定时器迟到 35s（后台/节流），本轮不判死，重新计时")));
    EXPECT_EQ(heartbeats, 2) << "the late tick still beats";
    clock.advance(15s);
    EXPECT_EQ(lost, 0) << "the silence clock restarted at the late tick";

    suspended.noteResumed();
    clock.advance(20s);
    EXPECT_EQ(lost, 0) << "35 s since the last inbound frame, but the resume restarted the clock";
    clock.advance(5s);
    EXPECT_EQ(lost, 1);
}

TEST_F(PeerLivenessMonitorTest, AFailingHeartbeatIsLoggedAndTheClockGoesOn)
{
    int calls = 0;
    PeerLivenessMonitor failing([&] {
        ++calls;
        throw std::runtime_error("socket gone");
    }, [] {}, clock);
    failing.start();
    clock.advance(10s);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(logs.contains(LogLevel::Fine, QStringLiteral("发送心跳失败（忽略）: ")));
    failing.stop();
    clock.advance(10s);
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace tavlimo
