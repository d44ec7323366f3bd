/*
 * Drives one repeating timer whose tick either declares the link lost or sends a heartbeat, both
 * through callbacks of the owner. noteInbound moves the silence clock and arms the judgement. stop
 * is final, since start does nothing after it: one instance serves one link.
 */
#include "app/core/services/peer/peer_liveness_monitor.h"

#include "app/core/utils/async.h"

namespace tavlimo {

PeerLivenessMonitor::PeerLivenessMonitor(std::function<void()> heartbeat, std::function<void()> livenessLost,
                                         Clock& clock)
    : heartbeat_(std::move(heartbeat)), livenessLost_(std::move(livenessLost)), clock_(clock)
{
}

void PeerLivenessMonitor::start()
{
    if (started_ || stopped_)
        return;
    started_ = true;
    lastInbound_ = clock_.now();
    lastTick_ = lastInbound_;
    timer_ = clock_.schedule(kInterval, [this] { tick(); }, true);
}

void PeerLivenessMonitor::tick()
{
    if (!started_ || stopped_)
        return;
    const QDateTime now = clock_.now();
    const std::optional<QDateTime> previous = lastTick_;
    lastTick_ = now;
    // The limit is two intervals: a tick 12 s after the last one exceeds 10 s and starts the count
    // again.
    if (previous && previous->msecsTo(now) > 2 * kInterval.count()) {
        logger_.info(QStringLiteral("心跳定时器迟到 %1s（后台/节流），本轮不判死，重新计时")
                         .arg(previous->secsTo(now)));
        // With the last frame at 0 s, a tick at exactly 20 s still passes and the one at 25 s
        // declares the loss.
        lastInbound_ = now;
    } else if (armed_ && lastInbound_.msecsTo(now) > kSilenceLimit.count()) {
        logger_.warning(QStringLiteral("对端 %1s 内无任何入站消息，判定失联").arg(lastInbound_.secsTo(now)));
        // Stopped before the callback, so the owner may retire the monitor from inside it.
        stop();
        livenessLost_();
        return;
    }
    sendHeartbeatSafely();
}

void PeerLivenessMonitor::sendHeartbeatSafely()
{
    // Stamped before sending, so an answer that arrives during the send already arms the limit.
    if (!firstHeartbeat_)
        firstHeartbeat_ = clock_.now();
    try {
        heartbeat_();
    } catch (...) {
        logger_.fine(QStringLiteral("发送心跳失败（忽略）: ") + describeException(std::current_exception()));
    }
}

void PeerLivenessMonitor::noteInbound()
{
    if (!started_ || stopped_)
        return;
    const QDateTime now = clock_.now();
    lastInbound_ = now;
    if (!armed_ && firstHeartbeat_ && now >= *firstHeartbeat_)
        armed_ = true;
}

void PeerLivenessMonitor::noteResumed()
{
    if (!started_ || stopped_)
        return;
    lastInbound_ = clock_.now();
    lastTick_ = lastInbound_;
}

void PeerLivenessMonitor::stop()
{
    stopped_ = true;
    timer_.reset();
}

} // namespace tavlimo
