#pragma once

#include "app/core/services/peer/peer_models.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QMetaObject>
#include <QString>

#include <QCoroTask>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavlimo {

class OrvantaAccountSession;
class PeerDiscoveryManager;

enum class AutoConnectDecision {
    ignoreNotSignedIn,
    ignoreDisabled,
    ignoreSelf,
    ignoreNoHint,
    ignoreHintMismatch,
    ignoreProtocolTooOld,
    ignoreAlreadyActive,
    ignoreBackoff,
    ignoreRateLimited,
    initiateNow,
    scheduleFallback,
};

// "AutoConnectDecision." + the member name.
QString toString(AutoConnectDecision decision);

// Decides, for every same-account device that discovery reports, whether this device dials it
// now, waits for the other side to dial, or leaves it alone. Of two devices the one with the
// smaller device id dials; the other dials 3 s later only when no link came up meanwhile. Failed
// dials back off exponentially with jitter; at most 30 dials start in any minute; a peer whose
// own inbound attestation is pending is not dialled (four times in a row at most). A rescan
// re-evaluates every known peer, every 5 s while something is in progress, else every 60 s.
class AutoConnectCoordinator {
public:
    enum class ConnState { idle, connecting, connected, backoff };

    static constexpr Clock::Duration kFallbackDelay = std::chrono::seconds(3);
    static constexpr int kDialLimit = 30;
    static constexpr qint64 kDialWindowMs = 60'000;
    static constexpr Clock::Duration kFastRescan = std::chrono::seconds(5);
    static constexpr Clock::Duration kSlowRescan = std::chrono::seconds(60);
    static constexpr qint64 kBackoffBaseMs = 2'000;
    static constexpr qint64 kBackoffCapMs = 300'000;
    static constexpr qint64 kBackoffFloorMs = 5'000;
    static constexpr int kInboundSkipLimit = 4;
    // Anyone on the network can announce: the devices kept for rescans are bounded.
    static constexpr std::size_t kMaxKnownPeers = 256;

    struct Collaborators {
        OrvantaAccountSession& session;
        QString selfDeviceId;
        // True when a link came up.
        std::function<QCoro::Task<bool>(PeerEndpoint)> dial;
        // Whether the listening side holds an unfinished attestation for that device.
        std::function<bool(const QString&)> hasInboundPending;
        Clock& clock;
        // Uniform in [0, 1); an ordinary generator when none is given.
        std::function<double()> random;
    };

    explicit AutoConnectCoordinator(Collaborators collaborators);
    ~AutoConnectCoordinator();

    void bind(PeerDiscoveryManager& events);
    AutoConnectDecision evaluate(const PeerEndpoint& endpoint, qint64 nowMs);
    void rescan();
    void beginConnect(const QString& deviceId, qint64 nowMs);
    void onConnectResult(const QString& deviceId, bool ok, qint64 nowMs);
    // A link to that peer (outbound or inbound) has closed.
    void onDisconnected(const QString& deviceId);
    void markConnectedInbound(const QString& deviceId);
    // Releases every backoff wait and rescans.
    void onEnvironmentChanged();
    void reset();
    QCoro::Task<> dispose();

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    std::optional<ConnState> stateOf(const QString& deviceId) const;
    qint64 levelOf(const QString& deviceId) const;
    std::optional<Clock::Duration> rescanPeriod() const { return rescanPeriod_; }
    bool isKnown(const QString& deviceId) const;
    std::size_t knownCount() const { return known_.size(); }

private:
    struct PeerState {
        ConnState state = ConnState::idle;
        qint64 nextAttemptAt = 0;
        qint64 level = 0;
        std::unique_ptr<ClockTimer> fallbackTimer;
    };

    void onEvent(const PeerEvent& event);
    void onLost(const QString& deviceId);
    void handleCandidate(const PeerEndpoint& endpoint);
    QCoro::Task<> dialPeer(PeerEndpoint endpoint);
    void scheduleFallback(const PeerEndpoint& endpoint);
    bool suppressedByInbound(const QString& deviceId);
    bool rateLimitAllows(qint64 nowMs);
    qint64 backoffDelayMs(qint64 level);
    void restartRescanTimer(Clock::Duration period);
    void bumpRescanToFast() { restartRescanTimer(kFastRescan); }
    PeerState& stateFor(const QString& deviceId);
    void startDial(const PeerEndpoint& endpoint);
    // Makes room for one more known device; false when every known one is busy.
    bool makeRoomForEndpoint();

    Collaborators c_;
    bool enabled_ = true;
    std::map<QString, PeerState> peers_;
    // Insertion order kept: rescans walk them in the order they were first found.
    std::vector<PeerEndpoint> known_;
    std::deque<qint64> dialTimes_;
    std::map<QString, int> inboundSkips_;
    QMetaObject::Connection subscription_;
    std::unique_ptr<ClockTimer> rescanTimer_;
    std::optional<Clock::Duration> rescanPeriod_;
    bool bound_ = false;
    // Dials in flight outlive nothing: they check this before touching the coordinator.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Logger logger_{QStringLiteral("AutoConnectCoordinator")};
};

QString toString(AutoConnectCoordinator::ConnState state);

} // namespace tavlimo
