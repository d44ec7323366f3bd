/*
 * Turns discovery events into outgoing dials so that two devices of one account get a link without
 * both dialling at once. An event or a rescan passes the endpoint through evaluate(), which leads
 * to a dial, a delayed dial or nothing. The outcome of a dial moves the peer to connected or
 * backoff, and the next evaluation reads that state. peers_ holds the state per device, while
 * known_ holds the endpoints that rescans revisit. The rescan timer exists only between bind() and
 * dispose().
 */
#include "app/core/services/peer/auto_connect_coordinator.h"

#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/peer/peer_discovery_manager.h"
#include "app/core/utils/async.h"

#include <QObject>

#include <cmath>
#include <random>

namespace tavlimo {

namespace {

// The engine sits behind a shared_ptr because std::function copies its target: copies of the
// returned function then advance one sequence instead of repeating each other's numbers.
std::function<double()> ordinaryRandom()
{
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

} // namespace

// The enum value is the index into names, so both must keep the same order. handleCandidate cuts
// the 20 characters of the "AutoConnectDecision." prefix by position, so a changed prefix needs a
// changed offset there.
QString toString(AutoConnectDecision decision)
{
    static const char* const names[] = {
        "ignoreNotSignedIn", "ignoreDisabled",     "ignoreSelf",        "ignoreNoHint",
        "ignoreHintMismatch", "ignoreProtocolTooOld", "ignoreAlreadyActive", "ignoreBackoff",
        "ignoreRateLimited", "initiateNow",        "scheduleFallback",
    };
    return QStringLiteral("AutoConnectDecision.") + QLatin1String(names[static_cast<int>(decision)]);
}

QString toString(AutoConnectCoordinator::ConnState state)
{
    static const char* const names[] = {"idle", "connecting", "connected", "backoff"};
    return QStringLiteral("_ConnState.") + QLatin1String(names[static_cast<int>(state)]);
}

AutoConnectCoordinator::AutoConnectCoordinator(Collaborators collaborators) : c_(std::move(collaborators))
{
    if (!c_.random)
        c_.random = ordinaryRandom();
}

// A dial still awaiting its result holds its own copy of the alive_ pointer and finds false there
// once it resumes. The discovery connection must be cut by hand, because its context object is the
// discovery manager and its lambda holds a bare this.
AutoConnectCoordinator::~AutoConnectCoordinator()
{
    *alive_ = false;
    QObject::disconnect(subscription_);
}

void AutoConnectCoordinator::bind(PeerDiscoveryManager& events)
{
    subscription_ = QObject::connect(&events, &PeerDiscoveryManager::events, &events,
                                     [this](const PeerEvent& event) { onEvent(event); });
    bound_ = true;
    restartRescanTimer(kFastRescan);
}

// The checks run in order and the first that applies decides, so peer state and rate limit are
// looked at only for a device whose account hint matched. It starts nothing and records no dial,
// though the rate check drops expired dial times.
AutoConnectDecision AutoConnectCoordinator::evaluate(const PeerEndpoint& endpoint, qint64 nowMs)
{
    if (!c_.session.isSignedIn())
        return AutoConnectDecision::ignoreNotSignedIn;
    if (!enabled_)
        return AutoConnectDecision::ignoreDisabled;
    if (endpoint.did() == c_.selfDeviceId)
        return AutoConnectDecision::ignoreSelf;
    // An endpoint without a version counts as version 1 and is therefore too old.
    if (endpoint.v().value_or(1) < 2)
        return AutoConnectDecision::ignoreProtocolTooOld;
    if (!endpoint.ah())
        return AutoConnectDecision::ignoreNoHint;
    if (!c_.session.matchesAccountHint(*endpoint.ah(), endpoint.ep(), nowMs))
        return AutoConnectDecision::ignoreHintMismatch;
    if (const auto it = peers_.find(endpoint.did()); it != peers_.end()) {
        const PeerState& peer = it->second;
        if (peer.state == ConnState::connecting || peer.state == ConnState::connected)
            return AutoConnectDecision::ignoreAlreadyActive;
        if (peer.state == ConnState::backoff && nowMs < peer.nextAttemptAt)
            return AutoConnectDecision::ignoreBackoff;
    }
    // QString's ordering is by UTF-16 code units.
    if (c_.selfDeviceId >= endpoint.did())
        return AutoConnectDecision::scheduleFallback;
    // Only the smaller id gets here. With ids "a" and "b", "a" gets initiateNow, while "b" has
    // already returned scheduleFallback above.
    return rateLimitAllows(nowMs) ? AutoConnectDecision::initiateNow : AutoConnectDecision::ignoreRateLimited;
}

void AutoConnectCoordinator::onEvent(const PeerEvent& event)
{
    if (event.type == PeerEventType::lost) {
        onLost(event.endpoint.did());
        return;
    }
    const PeerEndpoint& endpoint = event.endpoint;
    const auto existing = std::find_if(known_.begin(), known_.end(),
                                       [&endpoint](const PeerEndpoint& known) { return known.did() == endpoint.did(); });
    // A known device is overwritten in place, which keeps its rescan position and gives later
    // dials the newest endpoint. A new one is dropped when the list is full and each entry is
    // connecting or connected.
    if (existing != known_.end())
        *existing = endpoint;
    else if (makeRoomForEndpoint())
        known_.push_back(endpoint);
    else
        return;
    bumpRescanToFast();
    handleCandidate(endpoint);
}

bool AutoConnectCoordinator::makeRoomForEndpoint()
{
    if (known_.size() < kMaxKnownPeers)
        return true;
    // The oldest device that no link is being made to or is up with goes, with its state.
    const auto idle = std::find_if(known_.begin(), known_.end(), [this](const PeerEndpoint& known) {
        const auto state = stateOf(known.did());
        return !state || (*state != ConnState::connecting && *state != ConnState::connected);
    });
    if (idle == known_.end())
        return false;
    // The state goes along with the endpoint, and with it a pending fallback timer. known_ is
    // erased last because idle points into it and still supplies the key.
    peers_.erase(idle->did());
    inboundSkips_.erase(idle->did());
    known_.erase(idle);
    return true;
}

void AutoConnectCoordinator::handleCandidate(const PeerEndpoint& endpoint)
{
    const AutoConnectDecision decision = evaluate(endpoint, c_.clock.nowMs());
    if (decision == AutoConnectDecision::initiateNow)
        startDial(endpoint);
    else if (decision == AutoConnectDecision::scheduleFallback)
        scheduleFallback(endpoint);
    else
        logger_.fine(QStringLiteral("跳过 ") + endpoint.did() + QStringLiteral(": ") + toString(decision).mid(20));
}

// Cancels only a waiting fallback dial. State, level and the known endpoint stay, so a device that
// vanishes and returns doesn't escape its backoff.
void AutoConnectCoordinator::onLost(const QString& deviceId)
{
    const auto it = peers_.find(deviceId);
    if (it == peers_.end() || it->second.state == ConnState::connected)
        return;
    it->second.fallbackTimer.reset();
}

void AutoConnectCoordinator::scheduleFallback(const PeerEndpoint& endpoint)
{
    PeerState& peer = stateFor(endpoint.did());
    // A repeated announcement must not restart the running delay, or a device announcing more
    // often than every 3 s would never be dialled.
    if ((peer.fallbackTimer && peer.fallbackTimer->isActive()) || peer.state == ConnState::connecting
        || peer.state == ConnState::connected)
        return;
    const QString deviceId = endpoint.did();
    peer.fallbackTimer = c_.clock.schedule(kFallbackDelay, [this, deviceId, endpoint] {
        stateFor(deviceId).fallbackTimer.reset();
        const auto known = std::find_if(known_.begin(), known_.end(),
                                        [&deviceId](const PeerEndpoint& e) { return e.did() == deviceId; });
        const PeerEndpoint target = known != known_.end() ? *known : endpoint;
        // Evaluates again because a link, a sign-out or a backoff may have come up during the
        // delay. scheduleFallback is the usual answer here, since the id order hasn't changed; now
        // it means that the other side made no link, so this side dials.
        const AutoConnectDecision decision = evaluate(target, c_.clock.nowMs());
        if (decision == AutoConnectDecision::initiateNow || decision == AutoConnectDecision::scheduleFallback)
            startDial(target);
    });
}

void AutoConnectCoordinator::startDial(const PeerEndpoint& endpoint)
{
    startDetached(dialPeer(endpoint), logger_, QStringLiteral("拨号 ") + endpoint.did() + QStringLiteral(" 异常: "));
}

// Takes the endpoint by value because the coroutine outlives the caller's reference. Everything up
// to the co_await runs inside the startDial call, so the peer is already connecting, and the dial
// counted, when a rescan moves on to its next endpoint.
QCoro::Task<> AutoConnectCoordinator::dialPeer(PeerEndpoint endpoint)
{
    const QString did = endpoint.did();
    const qint64 t = c_.clock.nowMs();
    if (suppressedByInbound(did)) {
        logger_.fine(QStringLiteral("对端 ") + did + QStringLiteral(" 正在拨入，跳过本端拨号"));
        co_return;
    }
    // Checked again here because a fallback dial arrives without evaluate() having looked at the
    // limit. A refused dial leaves the peer's state alone, so a later rescan can try again.
    if (!rateLimitAllows(t)) {
        logger_.info(QStringLiteral("限速：暂缓拨号 ") + did);
        co_return;
    }
    beginConnect(did, t);
    const std::shared_ptr<bool> alive = alive_;
    bool ok = false;
    try {
        ok = co_await c_.dial(endpoint);
    } catch (...) {
        if (*alive)
            logger_.warning(QStringLiteral("拨号 ") + did + QStringLiteral(" 异常: ")
                            + describeException(std::current_exception()));
        // An exception counts as an ordinary failed dial and leads to the same backoff.
        ok = false;
    }
    if (*alive)
        onConnectResult(did, ok, c_.clock.nowMs());
}

// Skips 1 to 4 return true. The fifth attempt in a row logs, clears the count and lets the dial go
// ahead, so an inbound attempt that never finishes can't block this side for good. The count also
// clears as soon as nothing is pending.
bool AutoConnectCoordinator::suppressedByInbound(const QString& deviceId)
{
    if (c_.hasInboundPending && c_.hasInboundPending(deviceId)) {
        const int n = (inboundSkips_.contains(deviceId) ? inboundSkips_[deviceId] : 0) + 1;
        if (n <= kInboundSkipLimit) {
            inboundSkips_[deviceId] = n;
            return true;
        }
        logger_.warning(deviceId + QStringLiteral(" 的 inbound 一直没连成（%1 次），不再压制本端拨号").arg(n));
    }
    inboundSkips_.erase(deviceId);
    return false;
}

bool AutoConnectCoordinator::rateLimitAllows(qint64 nowMs)
{
    // Times are appended in order, so the expired ones are at the front. A dial at 0 still counts
    // at 60000 ms and is dropped at 60001.
    while (!dialTimes_.empty() && nowMs - dialTimes_.front() > kDialWindowMs)
        dialTimes_.pop_front();
    return dialTimes_.size() < kDialLimit;
}

// Must run before the dial is awaited: the connecting state stops a second dial, and the recorded
// time feeds the rate limit.
void AutoConnectCoordinator::beginConnect(const QString& deviceId, qint64 nowMs)
{
    PeerState& peer = stateFor(deviceId);
    peer.state = ConnState::connecting;
    peer.fallbackTimer.reset();
    dialTimes_.push_back(nowMs);
}

void AutoConnectCoordinator::onConnectResult(const QString& deviceId, bool ok, qint64 nowMs)
{
    PeerState& peer = stateFor(deviceId);
    if (ok) {
        peer.state = ConnState::connected;
        peer.level = 0;
        peer.nextAttemptAt = 0;
        return;
    }
    // An inbound link came up while this dial was failing. Going to backoff would hide a live
    // link.
    if (peer.state == ConnState::connected) {
        logger_.info(deviceId + QStringLiteral(" outbound 失败，但已有 inbound 连接，保持 connected"));
        return;
    }
    peer.state = ConnState::backoff;
    bumpRescanToFast();
    // The delay uses the level before its increment, so the first failure waits as level 0.
    const qint64 delay = backoffDelayMs(peer.level);
    peer.nextAttemptAt = nowMs + delay;
    peer.level += 1;
    logger_.info(deviceId + QStringLiteral(" 连接失败，退避 %1ms（level %2）").arg(delay).arg(peer.level));
}

qint64 AutoConnectCoordinator::backoffDelayMs(qint64 level)
{
    qint64 base = kBackoffBaseMs;
    for (qint64 i = 0; i < level; ++i) {
        base *= 2;
        if (base >= kBackoffCapMs) {
            base = kBackoffCapMs;
            break;
        }
    }
    const auto delay = static_cast<qint64>(std::llround(static_cast<double>(base) * c_.random()));
    return std::max(delay, kBackoffFloorMs);
}

void AutoConnectCoordinator::onDisconnected(const QString& deviceId)
{
    // A peer in backoff keeps that state, otherwise closing a link would cut its wait short.
    if (const auto it = peers_.find(deviceId); it != peers_.end() && it->second.state != ConnState::backoff)
        it->second.state = ConnState::idle;
    inboundSkips_.erase(deviceId);
    bumpRescanToFast();
}

void AutoConnectCoordinator::markConnectedInbound(const QString& deviceId)
{
    PeerState& peer = stateFor(deviceId);
    peer.fallbackTimer.reset();
    peer.state = ConnState::connected;
    peer.level = 0;
}

// Levels are kept, so a peer that fails again continues with its longer delay instead of starting
// over.
void AutoConnectCoordinator::onEnvironmentChanged()
{
    for (auto& [id, peer] : peers_) {
        if (peer.state == ConnState::backoff)
            peer.nextAttemptAt = 0;
    }
    rescan();
}

void AutoConnectCoordinator::rescan()
{
    if (!enabled_ || !c_.session.isSignedIn())
        return;
    int pending = 0;
    // Walks a copy, because startDial runs the dial callback at once and known_ may change under
    // the loop.
    const std::vector<PeerEndpoint> snapshot = known_;
    for (const PeerEndpoint& endpoint : snapshot) {
        switch (evaluate(endpoint, c_.clock.nowMs())) {
        case AutoConnectDecision::initiateNow:
            startDial(endpoint);
            ++pending;
            break;
        case AutoConnectDecision::scheduleFallback:
            scheduleFallback(endpoint);
            ++pending;
            break;
        // No timer marks the end of a backoff. Counting it as pending keeps the fast period, so
        // the peer is picked up soon after its wait ends.
        case AutoConnectDecision::ignoreBackoff:
            ++pending;
            break;
        default:
            break;
        }
    }
    restartRescanTimer(pending > 0 ? kFastRescan : kSlowRescan);
}

void AutoConnectCoordinator::restartRescanTimer(Clock::Duration period)
{
    if (!bound_)
        return;
    // Leaves a timer of the same period running; restarting it on each event would keep pushing
    // the next rescan back.
    if (rescanTimer_ && rescanPeriod_ == period)
        return;
    rescanTimer_.reset();
    rescanPeriod_ = period;
    rescanTimer_ = c_.clock.schedule(period, [this] { rescan(); }, true);
}

void AutoConnectCoordinator::reset()
{
    for (auto& [id, peer] : peers_)
        peer.fallbackTimer.reset();
    peers_.clear();
    known_.clear();
    dialTimes_.clear();
    inboundSkips_.clear();
}

QCoro::Task<> AutoConnectCoordinator::dispose()
{
    QObject::disconnect(subscription_);
    // A dial that finishes later still calls bumpRescanToFast(); with bound_ false this can't
    // start the timer again.
    bound_ = false;
    rescanTimer_.reset();
    rescanPeriod_.reset();
    reset();
    co_return;
}

// Creates an idle entry for an unknown device, whereas stateOf() and levelOf() only look. The
// reference survives later insertions, as std::map doesn't move its elements.
AutoConnectCoordinator::PeerState& AutoConnectCoordinator::stateFor(const QString& deviceId)
{
    return peers_[deviceId];
}

std::optional<AutoConnectCoordinator::ConnState> AutoConnectCoordinator::stateOf(const QString& deviceId) const
{
    const auto it = peers_.find(deviceId);
    if (it == peers_.end())
        return std::nullopt;
    return it->second.state;
}

bool AutoConnectCoordinator::isKnown(const QString& deviceId) const
{
    return std::any_of(known_.begin(), known_.end(), [&deviceId](const PeerEndpoint& e) { return e.did() == deviceId; });
}

qint64 AutoConnectCoordinator::levelOf(const QString& deviceId) const
{
    const auto it = peers_.find(deviceId);
    return it == peers_.end() ? 0 : it->second.level;
}

} // namespace tavlimo
