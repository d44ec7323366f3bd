/*
 * Sends a heartbeat at once on start and resume, then on a timer until pause or stop. A session id
 * spans the heartbeats: resume replaces it after too long a gap since the last success, and stop
 * drops it. lastSuccessfulHeartbeat_ ties this together: sendHeartbeat sets it on a successful
 * answer, and both the reported duration and the session decision are measured from it.
 */
#include "app/telemetry/heartbeat_manager.h"

#include "app/core/utils/async.h"
#include "app/core/utils/uuid.h"
#include "app/telemetry/device_info_collector.h"
#include "app/telemetry/vobrin_http_client.h"

namespace tavlimo::telemetry {

HeartbeatManager::HeartbeatManager(const VobrinStatusConfig& config, VobrinHttpClient& client,
                                   DeviceInfoCollector& deviceInfo, Clock& clock)
    : config_(config), client_(client), deviceInfo_(deviceInfo), clock_(clock)
{
}

QCoro::Task<> HeartbeatManager::start()
{
    if (isRunning())
        co_return;
    started_ = true;
    paused_ = false;
    // stop() clears the id, so a start after it opens a new session; an id still set is kept.
    if (!sessionId_)
        startNewSession();
    co_await sendHeartbeat(true);
    // Paused or stopped while the first heartbeat was on its way: no timer until resumed.
    if (isRunning())
        startTimer();
}

void HeartbeatManager::pause()
{
    if (!isRunning())
        return;
    timer_.reset();
    paused_ = true;
}

QCoro::Task<> HeartbeatManager::resume()
{
    if (!started_ || !paused_)
        co_return;
    paused_ = false;
    // Decided before the heartbeat below, whose success would move the time the gap is measured
    // from.
    if (shouldStartNewSession()) {
        endSession();
        startNewSession();
    }
    co_await sendHeartbeat();
    if (isRunning())
        startTimer();
}

void HeartbeatManager::stop()
{
    timer_.reset();
    started_ = false;
    paused_ = false;
    endSession();
}

void HeartbeatManager::startNewSession()
{
    sessionId_ = uuid::v4();
    lastSuccessfulHeartbeat_.reset();
}

void HeartbeatManager::endSession()
{
    sessionId_.reset();
    lastSuccessfulHeartbeat_.reset();
}

bool HeartbeatManager::shouldStartNewSession() const
{
    // Without a success in this session there is nothing to measure from, so the session is kept
    // however long the pause was.
    if (!lastSuccessfulHeartbeat_)
        return false;
    // Whole seconds, cut off, and strictly greater: with a timeout count of 30, a gap of 30,999 ms
    // gives 30 and keeps the session, while 31,000 ms ends it.
    return lastSuccessfulHeartbeat_->msecsTo(clock_.now()) / 1000 > config_.sessionTimeout.count();
}

qint64 HeartbeatManager::calculateDuration() const
{
    if (!lastSuccessfulHeartbeat_)
        return 0;
    // A failed heartbeat leaves the starting point alone, so the next one covers its time too:
    // after a success at 0 s and a failure at 60 s, the one at 120 s reports 120.
    return lastSuccessfulHeartbeat_->msecsTo(clock_.now()) / 1000;
}

QCoro::Task<> HeartbeatManager::sendHeartbeat(bool isSessionStart)
{
    try {
        HeartbeatRequest request;
        request.appKey = config_.appKey;
        request.deviceInfo = deviceInfo_.collectDeviceInfo();
        request.sessionId = sessionId_;
        request.duration = isSessionStart ? 0 : calculateDuration();
        request.timestamp = clock_.nowMs();
        const HeartbeatResponse response = co_await client_.sendHeartbeat(std::move(request));
        ++completed_;
        if (response.success)
            lastSuccessfulHeartbeat_ = clock_.now();
    } catch (...) {
        // A heartbeat that cannot be made is skipped; the next tick tries again.
    }
}

void HeartbeatManager::startTimer()
{
    timer_ = clock_.schedule(
        config_.heartbeatInterval,
        [this] {
            startDetached(sendHeartbeat(), Logger(QStringLiteral("HeartbeatManager")),
                          QStringLiteral("Heartbeat failed: "));
        },
        true);
}

} // namespace tavlimo::telemetry
