/*
 * Runs discovery and direct links between devices of one account, following sign-in state, the
 * auto-connect setting, network changes and the return to the foreground. initialize() wires these
 * triggers, which lead to ensureStarted(), stop() or a refresh of the announcement. Starts, stops
 * and refreshes queue on lifecycle_, and requests_ lets a waiting start see that a later request
 * replaced it. A start builds transport, coordinator and manager, and the coordinator then calls
 * connectPeer(), which keeps each finished link in channels_. Dials and network probes run outside
 * the lock, so they look at transport_, alive_ or started_ again after waiting.
 */
#include "app/core/services/account/account_peer_service.h"

#include "app/core/platform/dns_sd_client.h"
#include "app/core/services/account/account_hint.h"
#include "app/core/services/account/account_service.h"
#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/device_name_resolver.h"
#include "app/core/services/network_connectivity_service.h"
#include "app/core/services/peer/auto_connect_coordinator.h"
#include "app/core/services/peer/lan_dns_sd_discovery_provider.h"
#include "app/core/services/peer/peer_discovery_manager.h"
#include "app/core/services/peer/peer_socket_client.h"
#include "app/core/services/peer/server_attest_coordinator.h"
#include "app/core/services/settings_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/lan_server_pipeline.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "app/core/services/web_server_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/one_shot.h"
#include "app/core/utils/unicode_text.h"

#include <random>

namespace tavlimo {

namespace {

// The reason given on any teardown through stop(), so a peer also receives it when only the
// setting was switched off.
const QString kSignedOut = QStringLiteral("account_signed_out");
const QString kNetworkLost = QStringLiteral("network_lost");
// Counts characters of the key's text, not bytes of the key: the announced dpk is a plain prefix,
// no hash.
constexpr qsizetype kDpkLength = 16;

std::function<qint64(qint64)> ordinaryRandomBelow()
{
    // std::function copies its target, so the engine sits behind a shared pointer: copies continue
    // one sequence instead of each repeating the same numbers.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    // The distribution includes both ends, hence bound - 1: a bound of 60,000 gives 0 to 59,999.
    // The bound must be at least 1.
    return [engine](qint64 bound) { return std::uniform_int_distribution<qint64>(0, bound - 1)(*engine); };
}

} // namespace

AccountPeerService::AccountPeerService(Collaborators collaborators) : c_(std::move(collaborators))
{
    // Calling an empty std::function throws, and scheduleHintRotation() calls this one without a
    // check.
    if (!c_.randomBelow)
        c_.randomBelow = ordinaryRandomBelow();
}

AccountPeerService::~AccountPeerService()
{
    *alive_ = false;
    // A dial in flight belongs to this service: it ends with it rather than running on into
    // a link that nobody owns.
    if (transport_)
        transport_->abortDials();
    // This class is no QObject and the connections use the network and session objects as context,
    // so Qt would not drop them when the service goes. Their lambdas hold a plain this.
    for (const auto& connection : std::as_const(subscriptions_))
        QObject::disconnect(connection);
    c_.server.removeLifecycleResumedCallback(this);
    // Both hooks captured this in initialize() and would otherwise be called on a destroyed
    // service.
    c_.attest.onInboundConnected = nullptr;
    c_.attest.onInboundDisconnected = nullptr;
}

AccountPeerService& AccountPeerService::instance()
{
    // Built on the first call. The account session is reached while the arguments are evaluated,
    // so AccountService's own static is complete earlier and destroyed later than this one. Device
    // id and name are passed as functions and read at each start or announcement; the empty last
    // member makes the constructor install its ordinary generator.
    static AccountPeerService service(Collaborators{
        AccountService::instance().session(),
        SettingsService::instance(),
        CryptoService::instance(),
        TrustedDeviceService::instance(),
        WebServerService::instance(),
        LanServerPipeline::instance().accountPeers(),
        ServerAttestCoordinator::instance(),
        NetworkConnectivityService::instance(),
        DnsSdClient::system(),
        [] { return DeviceManagerService::instance().serverDeviceIdOrPlaceholder(); },
        [] { return DeviceNameResolver::instance().getSystemDeviceName(); },
        Clock::system(),
        {},
    });
    return service;
}

void AccountPeerService::initialize()
{
    // A second run would connect each signal again and handle every event twice.
    if (initialized_)
        return;
    initialized_ = true;

    // The hook returns the task of stop() instead of detaching it, so whoever runs the hook can
    // wait until the links are closed. The stateChanged handler below may ask for a second stop,
    // which then finds no links and no manager to release.
    c_.session.setOnSignOut([this]() -> QCoro::Task<> { return stop(); });
    // The hooks stay installed across stops and restarts while the coordinator exists only during
    // a run, hence the null checks.
    c_.attest.onInboundConnected = [this](const QString& deviceId) {
        if (coordinator_)
            coordinator_->markConnectedInbound(deviceId);
    };
    c_.attest.onInboundDisconnected = [this](const QString& deviceId) {
        if (!coordinator_)
            return;
        coordinator_->onDisconnected(deviceId);
        coordinator_->rescan();
    };
    c_.server.addLifecycleResumedCallback(
        [this] {
            startDetached(onEnvironmentChanged(QStringLiteral("resumed")), logger_,
                          QStringLiteral("环境变化处理失败: "));
        },
        this);

    // A network change forces the announcement out again even when its content is the same. A
    // resume, above, leaves force off and re-announces only changed content.
    subscriptions_ << QObject::connect(&c_.network, &NetworkConnectivityService::networkChanged, &c_.network, [this] {
        startDetached(onEnvironmentChanged(QStringLiteral("network_change"), true), logger_,
                      QStringLiteral("环境变化处理失败: "));
    });
    subscriptions_ << QObject::connect(&c_.network, &NetworkConnectivityService::networkStatusChanged, &c_.network,
                                       [this](NetworkStatus status) { onNetworkStatus(status); });
    subscriptions_ << QObject::connect(&c_.session, &OrvantaAccountSession::stateChanged, &c_.session,
                                       [this](const AccountState& state) {
                                           // A signed-in state may arrive while the service
                                           // already runs; ensureStartedOnce() then only refreshes
                                           // the announcement.
                                           if (state.isSignedIn())
                                               startDetached(ensureStarted(), logger_, QStringLiteral("启动失败: "));
                                           else
                                               startDetached(stop(), logger_, QStringLiteral("停止失败: "));
                                       });
    // The signal reports changes from now on only, so a session that is already signed in needs
    // its start here.
    if (c_.session.isSignedIn())
        startDetached(ensureStarted(), logger_, QStringLiteral("启动失败: "));
}

QCoro::Task<> AccountPeerService::onAutoConnectToggled(bool enabled)
{
    // The argument only picks the direction. ensureStartedOnce() reads the stored setting again,
    // so the new value must be stored before this call. Switching on while signed out does nothing
    // here; the next sign-in starts the service.
    if (!enabled)
        co_await stop();
    else if (c_.session.isSignedIn())
        co_await ensureStarted();
}

QCoro::Task<> AccountPeerService::ensureStarted()
{
    // The number is taken before waiting for the lock. Say a start takes 1 and waits, then a stop
    // takes 2: once the start gets the lock it sees 1 against 2 and returns. A start that already
    // holds the lock runs to its end, and the stop tears it down afterwards.
    const quint64 request = ++requests_;
    AsyncMutex::Guard guard = co_await lifecycle_.lock();
    // A later start or stop decides what the service ends as.
    if (request != requests_)
        co_return;
    co_await ensureStartedOnce();
}

// Must run with lifecycle_ held. It refreshes a running service, does nothing when the setting is
// off, and otherwise starts and undoes a start that threw.
QCoro::Task<> AccountPeerService::ensureStartedOnce()
{
    if (started_) {
        co_await refreshAnnouncement();
        co_return;
    }
    const bool enabled = co_await c_.settings.accountAutoConnect();
    if (!enabled) {
        logger_.info(QStringLiteral("同账号自动连接开关关闭，不启动发现"));
        co_return;
    }
    // C++ forbids co_await inside a catch block, so the exception is kept and the rollback awaited
    // after it.
    std::exception_ptr failure;
    try {
        co_await startGuarded();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logger_.severe(QStringLiteral("同账号自动发现启动失败，已回滚（下次登录态/回前台会重试）: ")
                       + describeException(failure));
        co_await rollBack();
    }
}

// Builds the parts in the order they depend on each other and lets exceptions out;
// ensureStartedOnce() then releases whatever was built up to that point.
QCoro::Task<> AccountPeerService::startGuarded()
{
    const QString selfId = c_.serverDeviceId();
    QString name = co_await deviceName();
    // Shared, not unique: connectPeer() holds its own reference during a dial, so a stop can let
    // go of the transport while a dial still uses it.
    transport_ = std::make_shared<LanWebSocketTransport>(std::make_unique<PeerSocketClient>(PeerSocketClient::Collaborators{
        c_.session, selfId, name, c_.keys, c_.trust, c_.adoption, c_.server, c_.clock}));
    // Nothing of this coroutine's frame may be captured: the coordinator outlives it.
    coordinator_ = std::make_unique<AutoConnectCoordinator>(AutoConnectCoordinator::Collaborators{
        c_.session,
        selfId,
        [this](PeerEndpoint endpoint) { return connectPeer(std::move(endpoint)); },
        [this](const QString& deviceId) { return c_.attest.hasPending(deviceId); },
        c_.clock,
        {},
    });
    manager_ = std::make_unique<PeerDiscoveryManager>();
    manager_->addProvider(std::make_unique<LanDnsSdDiscoveryProvider>(c_.dnsSd, c_.clock));
    // Bound before the manager starts, so that peers found right at the start already have a
    // listener.
    coordinator_->bind(*manager_);
    // Comes before buildLocalInfo(), which copies the server's port into the announcement.
    co_await awaitServerPort();
    LocalPeerInfo info = co_await buildLocalInfo();
    co_await manager_->start(info);
    lastFingerprint_ = announcementFingerprintOf(info);
    // Set after the last await that can fail. Until then refreshes and loss checks return early,
    // and a failed start never counts as running.
    started_ = true;
    scheduleHintRotation();
    logger_.info(QStringLiteral("同账号自动发现已启动: self=") + selfId + QStringLiteral(" port=")
                 + QString::number(info.port));
}

// Each dispose has its own try block, so a failure in one neither skips the other nor keeps the
// three pointers from being released. Errors are dropped because the start's own failure is
// already logged.
QCoro::Task<> AccountPeerService::rollBack()
{
    started_ = false;
    if (manager_) {
        try {
            co_await manager_->dispose();
        } catch (...) {
        }
    }
    if (coordinator_) {
        try {
            co_await coordinator_->dispose();
        } catch (...) {
        }
    }
    manager_.reset();
    coordinator_.reset();
    transport_.reset();
}

// Waits at most kServerPortWait for the server to run and returns either way; after a timeout the
// announcement carries whatever port the server reports then.
QCoro::Task<> AccountPeerService::awaitServerPort()
{
    if (c_.server.isRunning())
        co_return;
    OneShot<bool> running;
    // No await lies between the check above and this connection, so the change to running cannot
    // slip through in between on this thread. The captured copy of the OneShot completes the one
    // awaited below.
    const auto connection = QObject::connect(&c_.server, &WebServerService::serverState, &c_.server,
                                             [running](ServerState state) mutable {
                                                 if (state == ServerState::running)
                                                     running.complete(true);
                                             });
    const auto reached = co_await running.within(c_.clock, kServerPortWait);
    // The connection's context is the server, which outlives this wait, so it has to be cut by
    // hand.
    QObject::disconnect(connection);
    if (!reached)
        logger_.warning(QStringLiteral("等待服务器端口就绪超时，按当前端口广播（稍后会自动纠正）"));
}

QCoro::Task<LocalPeerInfo> AccountPeerService::buildLocalInfo()
{
    // One reading of the clock serves both hint and hour. Reading it again after the await could
    // pair the hint of one hour with the number of the next.
    const qint64 now = c_.clock.nowMs();
    LocalPeerInfo info;
    // Without the account's membership keys there is nothing a device of the account could
    // recognise: no hint, and no peer of the account dials this one.
    if (const std::optional<AccountMembership> membership = co_await c_.session.membership()) {
        info.ah = membership->hintAt(now);
        info.ep = AccountHint::hourOf(now);
    }
    info.did = c_.serverDeviceId();
    info.name = co_await deviceName();
    info.port = c_.server.port();
    info.dpk = signingFingerprint();
    co_return info;
}

// Any exception from the resolver gives the fixed name, so a missing device name cannot fail a
// start. An empty name is passed on as it is.
QCoro::Task<QString> AccountPeerService::deviceName()
{
    try {
        QString name = co_await c_.systemDeviceName();
        co_return name;
    } catch (...) {
    }
    co_return QStringLiteral("Tavlimo");
}

QString AccountPeerService::signingFingerprint()
{
    const auto key = c_.keys.getSigningPublicKey();
    const QString trimmed = key ? unicode_text::trimWhiteSpace(*key) : QString();
    if (trimmed.isEmpty()) {
        logger_.warning(QStringLiteral("签名公钥尚未就绪，本次通告的 dpk 为空（对端会拒连，待重发纠正）"));
        return {};
    }
    // A text of 20 characters gives its first 16; one of 10 is returned whole.
    return trimmed.left(kDpkLength);
}

// Callers hold lifecycle_, which keeps a stop from releasing the manager during the awaits.
// started_ is tested first because a stop may have run while the caller waited for the lock.
QCoro::Task<> AccountPeerService::refreshAnnouncement(bool force)
{
    if (!started_ || !manager_)
        co_return;
    LocalPeerInfo info = co_await buildLocalInfo();
    const QString fingerprint = announcementFingerprintOf(info);
    if (!force && lastFingerprint_ == fingerprint) {
        logger_.fine(QStringLiteral("通告内容未变化，跳过重注册"));
        co_return;
    }
    lastFingerprint_ = fingerprint;
    if (manager_)
        co_await manager_->updateAnnouncement(info);
}

void AccountPeerService::scheduleHintRotation()
{
    hintTimer_.reset();
    const qint64 now = c_.clock.nowMs();
    // Time left in the current hour plus a jitter below kHintJitterMs. One minute before the hour
    // this is 60,000 ms plus 0 to 59,999, so the timer fires within the first minute of the new
    // hour, when hourOf() has moved on. Exactly on the hour the wait is a full hour plus jitter.
    // The jitter spreads the re-announcements of several devices.
    const qint64 delay = AccountHint::kHourMs - (now % AccountHint::kHourMs) + c_.randomBelow(kHintJitterMs);
    hintTimer_ = c_.clock.schedule(std::chrono::milliseconds(delay), [this] {
        startDetached(onHintTimer(), logger_, QStringLiteral("刷新通告失败: "));
    });
}

QCoro::Task<> AccountPeerService::onHintTimer()
{
    AsyncMutex::Guard guard = co_await lifecycle_.lock();
    co_await refreshAnnouncement();
    // The timer fires once, so each round arms the next. After a stop that won the lock, the
    // refresh does nothing and the chain ends here.
    if (started_)
        scheduleHintRotation();
}

QCoro::Task<bool> AccountPeerService::connectPeer(PeerEndpoint endpoint)
{
    // The local reference keeps the transport alive through the dial and later tells whether the
    // same run is still on.
    const std::shared_ptr<LanWebSocketTransport> transport = transport_;
    if (!transport)
        co_return false;
    // The dial may end after this service is gone: then nothing of the service is touched.
    const std::shared_ptr<bool> alive = alive_;
    // Read before the endpoint is moved into connect().
    const QString did = endpoint.did();
    std::shared_ptr<PeerChannel> channel;
    std::exception_ptr failure;
    try {
        channel = co_await transport->connect(std::move(endpoint));
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested before the failure because even logging uses a member. The channel is null when the
    // dial threw.
    if (!*alive) {
        if (channel)
            co_await channel->close(kSignedOut);
        co_return false;
    }
    if (failure) {
        logger_.info(QStringLiteral("连接同账号对端失败 ") + did + QStringLiteral(": ") + describeException(failure));
        co_return false;
    }
    // Stopped while dialling: the link has no owner to keep it.
    if (transport_ != transport) {
        co_await channel->close(kSignedOut);
        co_return false;
    }
    // Stored before the close handler is registered, so that a close reported at once finds its
    // entry.
    channels_[did] = channel;
    registerConnectedDevice(did, channel);
    logger_.info(QStringLiteral("已连接同账号对端: ") + did);
    co_return true;
}

void AccountPeerService::registerConnectedDevice(const QString& deviceId, const std::shared_ptr<PeerChannel>& channel)
{
    // The handler hangs on the channel's own close signal; a strong pointer in it could keep the
    // channel alive through itself.
    std::weak_ptr<PeerChannel> weak = channel;
    OneShot<bool> closed = channel->closed();
    const std::shared_ptr<bool> alive = alive_;
    closed.onCompleted([this, alive, deviceId, weak](bool) {
        if (!*alive)
            return;
        // Only this link's own entry: a newer link to the same device stays owned.
        const auto it = channels_.find(deviceId);
        if (it != channels_.end() && it->second == weak.lock())
            channels_.erase(it);
        if (coordinator_)
            coordinator_->onDisconnected(deviceId);
    });
}

// The first disconnected status starts a grace period, and a connected one within it cancels the
// teardown. An unknown status neither starts nor cancels anything.
void AccountPeerService::onNetworkStatus(NetworkStatus status)
{
    switch (status) {
    case NetworkStatus::unknown:
        return;
    case NetworkStatus::connected:
        lossRetries_ = 0;
        if (lossTimer_) {
            lossTimer_.reset();
            logger_.info(QStringLiteral("网络在宽限期内恢复，判定为切网抖动，不拆连接"));
        }
        return;
    case NetworkStatus::disconnected:
        // Repeated reports do not restart the countdown, so it runs from the first one.
        if (lossTimer_)
            return;
        logger_.info(QStringLiteral("本机网络断开，3s 内未恢复将拆掉账号通道"));
        startLossTimer();
        return;
    }
}

void AccountPeerService::startLossTimer()
{
    lossTimer_ = c_.clock.schedule(kLossGrace, [this] {
        // An empty lossTimer_ means that no countdown runs; left set, it would make
        // onNetworkStatus() ignore the next loss.
        lossTimer_.reset();
        startDetached(onNetworkLossConfirmed(), logger_, QStringLiteral("断网复核失败: "));
    });
}

QCoro::Task<> AccountPeerService::onNetworkLossConfirmed()
{
    if (!started_)
        co_return;
    // Three outcomes: true means reachable, false a proven loss, and empty a probe that failed.
    // Only false leads on to the teardown.
    std::optional<bool> probe;
    try {
        probe = co_await c_.network.probeConnected();
    } catch (...) {
        probe.reset();
    }
    if (!probe || *probe) {
        // With a grace of 3 s and 5 retries, the probes start about 3, 6, 9, 12, 15 and 18 s after
        // the report, not counting their own duration. The sixth finds the count at 5 and gives
        // up. The count returns to 0 on a connected status or a proven loss.
        if (c_.network.currentStatus() != NetworkStatus::connected && lossRetries_ < kLossRetries) {
            lossRetries_ += 1;
            const QString counts = QStringLiteral("3s 后重试（%1/%2）").arg(lossRetries_).arg(kLossRetries);
            if (probe)
                logger_.info(QStringLiteral("复核发现网络其实可用（陈旧事件），放弃拆连接；系统仍报断网，") + counts);
            else
                logger_.info(QStringLiteral("复核网络状态失败，无法证实断网，放弃拆连接；") + counts);
            startLossTimer();
            co_return;
        }
        logger_.info(QStringLiteral("复核未能证实断网且已达重试上限（或系统已报有网），放弃快速拆连接，交给心跳/收割兜底"));
        co_return;
    }
    // The probe was awaited without the lock, so a stop or a recovery may have happened meanwhile.
    if (!started_)
        co_return;
    if (c_.network.currentStatus() == NetworkStatus::connected) {
        logger_.info(QStringLiteral("复核期间网络已恢复，放弃拆连接"));
        co_return;
    }
    lossRetries_ = 0;
    logger_.warning(QStringLiteral("本机已断网超过 3s，主动拆掉全部账号通道并标对端离线"));
    co_await closeChannels(kNetworkLost, true);
    // channels_ holds only links dialled from here; those the peers opened are reached through the
    // server.
    disconnectInboundAccountConnections(kNetworkLost);
    if (coordinator_)
        coordinator_->rescan();
}

QCoro::Task<> AccountPeerService::closeChannels(QString reason, bool logFailures)
{
    // close() suspends, and the close handlers erase from channels_ meanwhile, which would break
    // iteration over the map itself. The copy also keeps every channel alive until its turn is
    // over.
    const auto copy = channels_;
    for (const auto& [deviceId, channel] : copy) {
        try {
            co_await channel->close(reason);
        } catch (...) {
            if (logFailures)
                logger_.warning(QStringLiteral("关闭账号通道失败（忽略）") + deviceId + QStringLiteral(": ")
                                + describeException(std::current_exception()));
        }
        // The entry goes even when close() threw, but only if it is still this channel: a link
        // dialled to the same device during the await stays.
        if (const auto it = channels_.find(deviceId); it != channels_.end() && it->second == channel)
            channels_.erase(it);
    }
}

QCoro::Task<> AccountPeerService::onEnvironmentChanged(QString reason, bool force)
{
    if (started_) {
        AsyncMutex::Guard guard = co_await lifecycle_.lock();
        // A stop may have finished while this call waited for the lock.
        if (!started_)
            co_return;
        logger_.info(QStringLiteral("环境变化(") + reason + QStringLiteral(")：刷新通告 + 放行退避 + 重扫")
                     + (force ? QStringLiteral("（强制重发）") : QString()));
        co_await refreshAnnouncement(force);
        if (coordinator_)
            coordinator_->onEnvironmentChanged();
    } else if (c_.session.isSignedIn()) {
        // Signed in but not running, for instance after a failed start: this is the retry.
        // ensureStarted() takes the lock itself, so it is called without holding it.
        co_await ensureStarted();
    }
}

QCoro::Task<> AccountPeerService::stop()
{
    // Raised before the wait so that starts already queued give way. A stop does not compare its
    // number: it runs even if a newer start is queued, and that start then builds everything anew.
    ++requests_;
    AsyncMutex::Guard guard = co_await lifecycle_.lock();
    co_await stopLocked();
}

QCoro::Task<> AccountPeerService::stopLocked()
{
    // Switched off first, so that the coordinator does not replace the links being closed below.
    if (coordinator_)
        coordinator_->setEnabled(false);
    hintTimer_.reset();
    lossTimer_.reset();
    co_await closeChannels(kSignedOut, false);
    channels_.clear();
    disconnectInboundAccountConnections(kSignedOut);
    if (manager_) {
        co_await manager_->stop();
        co_await manager_->dispose();
    }
    if (coordinator_)
        co_await coordinator_->dispose();
    manager_.reset();
    coordinator_.reset();
    // A dial still running now finds a different transport_ when it ends, even if a new run has
    // begun, and closes its link.
    transport_.reset();
    started_ = false;
    lastFingerprint_.reset();
    c_.attest.resetInbound();
    logger_.info(QStringLiteral("同账号自动发现已停止"));
}

void AccountPeerService::disconnectInboundAccountConnections(const QString& reason)
{
    // Nothing is thrown on, so stopLocked() still reaches the release of manager and coordinator.
    // Devices that are not trusted through the account keep their connections.
    try {
        const QList<TrustedDevice> devices = c_.trust.getTrustedDevices();
        for (const TrustedDevice& device : devices) {
            if (device.isAccountTrusted())
                c_.server.connectionManager().disconnectByDeviceId(device.deviceId(), reason);
        }
    } catch (...) {
        logger_.warning(QStringLiteral("断开 inbound account 连接失败（忽略）: ")
                        + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
