#pragma once

#include "app/core/utils/clock.h"
#include "app/telemetry/vobrin_status_config.h"

#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tavlimo::telemetry {

class DeviceInfoCollector;
class VobrinHttpClient;

// The usage session and its heartbeat every minute while the application is in use. A
// heartbeat reports the seconds since the last one the service accepted, so a refused one is
// counted into the next. A session ends at shutdown, and anew after a pause longer than the
// session time-out.
class HeartbeatManager {
public:
    HeartbeatManager(const VobrinStatusConfig& config, VobrinHttpClient& client, DeviceInfoCollector& deviceInfo,
                     Clock& clock);

    // Starts the session (when none is there) and the heartbeats; completes after the first.
    QCoro::Task<> start();
    void pause();
    QCoro::Task<> resume();
    void stop();

    std::optional<QString> sessionId() const { return sessionId_; }
    bool isRunning() const { return started_ && !paused_; }
    std::optional<QDateTime> lastSuccessfulHeartbeat() const { return lastSuccessfulHeartbeat_; }
    // Heartbeats whose exchange has ended, accepted or not.
    int completedHeartbeats() const { return completed_; }

private:
    void startNewSession();
    void endSession();
    bool shouldStartNewSession() const;
    qint64 calculateDuration() const;
    QCoro::Task<> sendHeartbeat(bool isSessionStart = false);
    void startTimer();

    const VobrinStatusConfig& config_;
    VobrinHttpClient& client_;
    DeviceInfoCollector& deviceInfo_;
    Clock& clock_;
    std::unique_ptr<ClockTimer> timer_;
    std::optional<QString> sessionId_;
    std::optional<QDateTime> lastSuccessfulHeartbeat_;
    bool started_ = false;
    bool paused_ = false;
    int completed_ = 0;
};

} // namespace tavlimo::telemetry
