#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

namespace tavlimo {

// The heartbeat clock of one attested outbound link: a heartbeat every 5 s, and the link judged
// lost after 20 s without any inbound frame. The silence limit applies only once the peer has
// sent something at or after our first heartbeat, so a peer that stays silent from the start is
// left to the server's own liveness reaping. A tick that comes late (the process was suspended
// or throttled) judges nothing and restarts the silence clock.
class PeerLivenessMonitor {
public:
    static constexpr Clock::Duration kInterval = std::chrono::seconds(5);
    static constexpr Clock::Duration kSilenceLimit = std::chrono::seconds(20);

    PeerLivenessMonitor(std::function<void()> heartbeat, std::function<void()> livenessLost, Clock& clock);

    void start();
    void noteInbound();
    // The application came back to the foreground: both clocks restart.
    void noteResumed();
    void stop();

private:
    void tick();
    void sendHeartbeatSafely();

    std::function<void()> heartbeat_;
    std::function<void()> livenessLost_;
    Clock& clock_;
    std::unique_ptr<ClockTimer> timer_;
    QDateTime lastInbound_;
    std::optional<QDateTime> lastTick_;
    std::optional<QDateTime> firstHeartbeat_;
    bool armed_ = false;
    bool started_ = false;
    bool stopped_ = false;
    Logger logger_{QStringLiteral("PeerLivenessMonitor")};
};

} // namespace tavlimo
