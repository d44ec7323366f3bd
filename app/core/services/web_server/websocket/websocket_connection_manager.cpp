/*
 * Tracks live WebSocket connections by id, device and remote address, and decides how much each
 * may send or queue, which are replaced and when a silent one is dropped. An inbound channel
 * enters through handleNewConnection under tight limits and gets the wider ones from
 * connectionAuthorized; a dialled one enters through registerOutboundConnection and counts as
 * admitted at once. The lookup maps all describe the same channels, so handleDisconnection is the
 * one place that takes a single channel out of them, and it leaves the socket itself to its
 * callers. A reaper runs while connections exist and feeds silent ones into that same path.
 * Delayed closes and checks live in a timer list owned by the manager.
 */
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"

#include "app/core/services/download_token_manager.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/json.h"

#include <QMetaObject>

#include <algorithm>
#include <exception>

namespace tavlimo {

namespace {

QString describe(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Null for a null pointer and for an object of another class, so the QObject overloads below treat
// a foreign object like an unknown connection.
WebSocketConnection* asChannel(QObject* connection) { return qobject_cast<WebSocketConnection*>(connection); }

} // namespace

WebSocketConnectionManager::WebSocketConnectionManager(DeviceManagerService& deviceManager,
    DownloadTokenManager& downloadTokens, DiscoveryService& registry, Clock& clock, ConnectionLimits limits)
    : deviceManager_(deviceManager)
    , downloadTokens_(downloadTokens)
    , registry_(registry)
    , clock_(clock)
    , limits_(limits)
{
}

WebSocketConnectionManager::~WebSocketConnectionManager() = default;

// The zero padding makes text order equal number order: the first call gives 00000001, the 36th
// 00000010. handleExistingConnection sorts ids as strings and needs this to tell apart two
// connections opened within one millisecond.
QString WebSocketConnectionManager::nextConnectionSeq()
{
    static quint64 sequence = 0;
    return QString::number(++sequence, 36).rightJustified(8, u'0');
}

// Gives one spelling per host, because the result is the key that groups connections of one
// address. An IPv4 client seen through a dual-stack socket must land in the same group as one seen
// over plain IPv4.
QString WebSocketConnectionManager::remoteAddressOf(const QHostAddress& peer, Clock& clock)
{
    if (peer.isNull()) {
        Logger(QStringLiteral("WebSocketConnectionManager"))
            .warning(QStringLiteral("Connection has no remote address information"));
        // The clock's last four digits keep most nameless peers in groups of their own:
        // 1700000012345 gives unknown_client_2345. Under one shared name they would replace one
        // another as duplicates.
        return QStringLiteral("unknown_client_") + QString::number(clock.nowMs() % 10000);
    }
    if (peer.protocol() == QAbstractSocket::IPv4Protocol)
        return peer.toString();
    if (peer == QHostAddress(QHostAddress::LocalHostIPv6))
        return QStringLiteral("127.0.0.1");
    const QString text = peer.toString();
    const int mapped = text.lastIndexOf(QLatin1String("::ffff:"));
    if (mapped >= 0)
        return text.mid(mapped + 7);
    return text;
}

// The channel must not be null. Registration happens at once; looking for older connections from
// the same address waits for the timer at the end.
void WebSocketConnectionManager::handleNewConnection(Channel channel)
{
    const QString address = remoteAddressOf(channel->peerAddress(), clock_);
    QString safeAddress = address;
    safeAddress.replace(u'.', u'_');
    // An id looks like web_192_168_1_5_1700000012345_00000001. Within one address the prefix is
    // equal, so time and then sequence decide the order, which is what the newest-first sort
    // relies on.
    const QString id = QStringLiteral("web_%1_%2_%3").arg(safeAddress).arg(clock_.nowMs()).arg(nextConnectionSeq());
    connectionIds_[channel] = id;
    channelsById_[id] = channel;
    // Nothing a connection may say before admission comes near this; anyone can open one.
    channel->setMaxAllowedIncomingMessageSize(limits_.unadmittedIncomingMessage);
    connections_.append(channel);
    connectionAddresses_[channel] = address;
    // Has to follow the append above: the reaper is started from here, and it does not start while
    // connections_ is empty.
    touchActivity(channel);
    logger_.info(QStringLiteral("New WebSocket connection from %1: %2").arg(address, id));
    auto& sameAddress = addressConnections_[address];
    if (!sameAddress.contains(channel))
        sameAddress.append(channel);
    // If the newcomer is not authorised by the time this runs, it can replace only older
    // connections that are unauthorised too. connectionAuthorized repeats the check once the
    // newcomer's device is known.
    keepTimer(clock_.schedule(std::chrono::milliseconds(500), [this, address] { handleExistingConnection(address); }));
}

// The channel is left out of addressConnections_ on purpose of lookup: handleExistingConnection
// and the per-address admission count work from that map, so an outbound connection is neither
// replaced as a duplicate nor counted there.
QString WebSocketConnectionManager::registerOutboundConnection(Channel channel, const QString& remoteAddress)
{
    const QString id = QStringLiteral("peer_out_%1_%2").arg(clock_.nowMs()).arg(nextConnectionSeq());
    connectionIds_[channel] = id;
    channelsById_[id] = channel;
    if (!connections_.contains(channel))
        connections_.append(channel);
    if (!remoteAddress.isEmpty())
        connectionAddresses_[channel] = remoteAddress;
    outboundConnections_.insert(channel);
    // An attested peer of the account: it carries file chunks like any admitted connection.
    channel->setMaxAllowedIncomingMessageSize(limits_.admittedIncomingMessage);
    touchActivity(channel);
    return id;
}

std::optional<QString> WebSocketConnectionManager::getConnectionId(Channel channel) const
{
    const auto it = connectionIds_.find(channel);
    return it == connectionIds_.end() ? std::nullopt : std::optional<QString>(it->second);
}

std::optional<QString> WebSocketConnectionManager::getConnectionIp(Channel channel) const
{
    const auto it = connectionAddresses_.find(channel);
    return it == connectionAddresses_.end() ? std::nullopt : std::optional<QString>(it->second);
}

WebSocketConnectionManager::Channel WebSocketConnectionManager::channelOf(const QString& connectionId) const
{
    const auto it = channelsById_.find(connectionId);
    return it == channelsById_.end() ? nullptr : it->second;
}

// Adding a channel twice must not lengthen the list, because its size is reported to the device
// manager as the number of connections left.
void WebSocketConnectionManager::registerDeviceConnection(const QString& deviceId, Channel channel)
{
    auto& list = deviceConnections_[deviceId];
    if (!list.contains(channel))
        list.append(channel);
}

// Maps the connection to its device only; the reverse list is filled by registerDeviceConnection.
// handleDisconnection needs both before it runs the device's teardown. A later call for the same
// connection replaces the earlier device.
void WebSocketConnectionManager::updateDeviceMapping(const QString& connectionId, const QString& deviceId)
{
    connectionDevices_[connectionId] = deviceId;
}

std::optional<QString> WebSocketConnectionManager::deviceIdOf(const QString& connectionId) const
{
    const auto it = connectionDevices_.find(connectionId);
    return it == connectionDevices_.end() ? std::nullopt : std::optional<QString>(it->second);
}

// The pointer leads into the map and dies when the device's entry is erased, which
// handleDisconnection does with the last channel. Copy the list before doing anything that can
// disconnect. Null means the device has no entry.
const QList<WebSocketConnectionManager::Channel>* WebSocketConnectionManager::getDeviceConnections(
    const QString& deviceId) const
{
    const auto it = deviceConnections_.find(deviceId);
    return it == deviceConnections_.end() ? nullptr : &it->second;
}

// More than a lookup: asking counts as a sign of life from the peer and restarts the channel's
// idle period, even when no device is found.
std::optional<DeviceModel> WebSocketConnectionManager::getDeviceInfoByWebSocket(Channel channel)
{
    markInboundActivity(channel);
    const auto id = getConnectionId(channel);
    if (!id)
        return std::nullopt;
    const auto device = deviceIdOf(*id);
    return device ? deviceManager_.getDeviceInfo(*device) : std::nullopt;
}

void WebSocketConnectionManager::markInboundActivity(Channel channel)
{
    // A channel already forgotten can still deliver messages until its delayed close. Without this
    // test they would put it back into lastActivity_ after its cleanup.
    if (connectionIds_.count(channel))
        touchActivity(channel);
}

// The interval is the gap between the last two heartbeats, so it exists from the second one on:
// beats at 1000 and 6000 ms give 5000. Two beats in the same millisecond keep the earlier
// interval, since a gap of zero says nothing about the peer's pace. lastActivity_ is not touched
// here.
void WebSocketConnectionManager::markHeartbeatSeen(Channel channel)
{
    heartbeatSeen_.insert(channel);
    const qint64 now = clock_.nowMs();
    const auto previous = lastHeartbeat_.find(channel);
    if (previous != lastHeartbeat_.end() && now - previous->second > 0)
        heartbeatInterval_[channel] = now - previous->second;
    lastHeartbeat_[channel] = now;
}

void WebSocketConnectionManager::touchActivity(Channel channel)
{
    lastActivity_[channel] = clock_.nowMs();
    ensureStaleReaper();
}

// Forgets a channel without closing it. A second call for the same channel finds no id, so it runs
// no hooks and no device teardown; callers may therefore forget a channel first and let its socket
// end later.
void WebSocketConnectionManager::handleDisconnection(Channel channel)
{
    // Both are read before anything is erased, since the later steps still need them once the maps
    // no longer hold the channel.
    const auto id = getConnectionId(channel);
    const std::optional<QString> device = id ? deviceIdOf(*id) : std::nullopt;
    logger_.info(QStringLiteral("WebSocket connection ended: ") + id.value_or(QStringLiteral("(unknown)")));

    // These two hooks run while the connection is still registered, so lookups made from inside
    // them still find it.
    if (id && hooks.cleanupVerificationForConnection)
        hooks.cleanupVerificationForConnection(*id);
    if (id && device && hooks.cancelActiveTransfersForConnection)
        hooks.cancelActiveTransfersForConnection(*id, *device);

    connections_.removeAll(channel);
    std::optional<QString> address;
    if (const auto it = connectionAddresses_.find(channel); it != connectionAddresses_.end()) {
        address = it->second;
        connectionAddresses_.erase(it);
    }
    lastActivity_.erase(channel);
    heartbeatSeen_.erase(channel);
    lastHeartbeat_.erase(channel);
    heartbeatInterval_.erase(channel);
    outboundConnections_.erase(channel);
    if (address) {
        if (const auto it = addressConnections_.find(*address); it != addressConnections_.end()) {
            it->second.removeAll(channel);
            if (it->second.isEmpty())
                addressConnections_.erase(it);
        }
    }
    connectionIds_.erase(channel);
    // The maps are keyed by pointer. An entry left behind could match a later connection allocated
    // at the same address, which send would then refuse as already being cut.
    cutting_.erase(channel);

    if (id) {
        channelsById_.erase(*id);
        connectionDevices_.erase(*id);
        // By now neither the id nor the channel can be looked up here, so the hook is handed both.
        if (hooks.connectionForgotten)
            hooks.connectionForgotten(channel, *id);
    }
    if (id && device) {
        const auto it = deviceConnections_.find(*device);
        if (it != deviceConnections_.end() && it->second.contains(channel)) {
            it->second.removeAll(channel);
            // Taken before the entry may be erased, because the log line below needs it after the
            // iterator is gone. With two connections, the first to leave reports 1 and the device
            // stays; the second leaves 0 and tokens, peer keys and registry entry go with it.
            const qsizetype remaining = it->second.size();
            if (remaining > 0) {
                deviceManager_.onConnectionCountChanged(*device, int(remaining));
            } else {
                deviceConnections_.erase(it);
                downloadTokens_.invalidateTokensForDevice(*device);
                if (hooks.revertPeerKeysToPinned)
                    hooks.revertPeerKeysToPinned(*device);
                if (hooks.notifyInboundDisconnected)
                    hooks.notifyInboundDisconnected(*device);
                registry_.removeDevice(*device);
                logger_.info(QStringLiteral("Device fully disconnected: ") + *device);
            }
            logger_.info(QStringLiteral("Device %1 has %2 connection(s) left").arg(*device).arg(remaining));
        }
    }
    logger_.info(QStringLiteral("Live connections: %1").arg(connections_.size()));
    stopStaleReaperIfIdle();
}

void WebSocketConnectionManager::keepTimer(std::unique_ptr<ClockTimer> timer)
{
    // Timers that have run or were stopped are dropped here, on the next call, and not from inside
    // their own callbacks. The list thus stays about as long as the number of timers still
    // pending.
    pendingTimers_.remove_if([](const auto& t) { return !t->isActive(); });
    pendingTimers_.push_back(std::move(timer));
}

void WebSocketConnectionManager::closeLater(
    Channel channel, Clock::Duration delay, WebSocketCloseCode code, const QString& reason)
{
    // The connection may be deleted during the delay; the guarded pointer then reads as null and
    // the close is skipped.
    QPointer<WebSocketConnection> target(channel);
    keepTimer(clock_.schedule(delay, [this, target, code, reason] {
        if (!target || target->state() == WebSocketConnection::State::Closed) {
            logger_.fine(QStringLiteral("Close after disconnect skipped: already closed"));
            return;
        }
        target->close(code, reason);
    }));
}

// Empty for a channel that is not registered, and for any channel while the hook is unset.
// handleDisconnection therefore ends an inbound channel's admission simply by erasing its id.
std::optional<QString> WebSocketConnectionManager::authorizedDeviceIdOf(Channel channel) const
{
    if (!getConnectionId(channel) || !hooks.authorizedDeviceIdOf)
        return std::nullopt;
    return hooks.authorizedDeviceIdOf(channel);
}

bool WebSocketConnectionManager::isAdmitted(Channel channel) const
{
    return outboundConnections_.count(channel) || authorizedDeviceIdOf(channel).has_value();
}

int WebSocketConnectionManager::pendingAdmissionCount() const
{
    int count = 0;
    for (Channel channel : connections_)
        count += isAdmitted(channel) ? 0 : 1;
    return count;
}

// Counts inbound connections only, as outbound ones are not grouped by address. With three from
// one address, one of them authorised, the result is 2.
int WebSocketConnectionManager::pendingAdmissionCount(const QString& remoteAddress) const
{
    const auto it = addressConnections_.find(remoteAddress);
    if (it == addressConnections_.end())
        return 0;
    int count = 0;
    for (Channel channel : it->second)
        count += isAdmitted(channel) ? 0 : 1;
    return count;
}

void WebSocketConnectionManager::connectionAuthorized(const QString& connectionId)
{
    Channel channel = channelOf(connectionId);
    // An outbound channel got the admitted limit when it was registered and takes no part in the
    // duplicate check, so nothing is left to do for it.
    if (!channel || outboundConnections_.count(channel))
        return;
    channel->setMaxAllowedIncomingMessageSize(limits_.admittedIncomingMessage);
    // On the next turn: admission is still writing its records for this connection now.
    const auto address = getConnectionIp(channel);
    // Now that the newcomer's device is known, an older connection of the same device can be
    // replaced, which the check after its arrival could not do. The queued call is tied to
    // context_ and is dropped if that object is destroyed first.
    QMetaObject::invokeMethod(&context_, [this, address] { handleExistingConnection(address); }, Qt::QueuedConnection);
}

// True means the connection accepted the bytes, not that the peer has them. False covers a null or
// unopened channel, one being cut, and a full queue, which also closes the channel.
bool WebSocketConnectionManager::send(Channel channel, const QByteArray& utf8)
{
    if (!channel || !channel->isValid() || cutting_.count(channel))
        return false;
    const qint64 limit = isAdmitted(channel) ? limits_.admittedQueuedWrites : limits_.unadmittedQueuedWrites;
    const qint64 queued = channel->bytesToWrite();
    // Bounds the memory a peer that does not read can tie up. The new message counts too: with a
    // limit of 1000 and 900 queued, 100 bytes still go and 101 close the connection.
    if (queued + utf8.size() > limit) {
        logger_.warning(QStringLiteral("Connection %1 does not take what is sent to it (%2 bytes queued); closing it")
                            .arg(getConnectionId(channel).value_or(QStringLiteral("(unknown)")))
                            .arg(queued));
        closeAndCut(channel, WebSocketCloseCode::PolicyViolated, QStringLiteral("send_queue_full"));
        return false;
    }
    return channel->sendTextMessage(utf8) >= 0;
}

void WebSocketConnectionManager::closeAndCut(
    Channel channel, WebSocketCloseCode code, const QString& reason)
{
    // One cut per channel: further calls return here, so no second timer is armed. The channel
    // stays registered until handleDisconnection.
    if (!cutting_.insert(channel).second)
        return;
    QPointer<WebSocketConnection> target(channel);
    channel->close(code, reason);
    // The close frame queues behind the data the peer is not taking, so it may never get out. The
    // abort ends the connection regardless and drops what is still queued.
    keepTimer(clock_.schedule(kCutAfterClose, [target] {
        if (target && target->state() != WebSocketConnection::State::Closed)
            target->abort();
    }));
}

// Tells the peer, schedules the close, then forgets the channel. The order matters: send looks up
// the channel's admission to pick its queue limit, and after handleDisconnection an inbound
// channel would count as unadmitted.
void WebSocketConnectionManager::disconnectWithReason(Channel channel, const QString& reason)
{
    Json message = Json::object();
    message["type"] = "disconnect";
    message["reason"] = reason.toStdString();
    message["timestamp"] = iso_time::formatUtc(clock_.now()).toStdString();
    message["protocolVersion"] = "1.0";
    if (senderIdProvider)
        message["senderId"] = senderIdProvider().toStdString();
    const QByteArray text = json::dumpUtf8(message);
    if (send(channel, text))
        logger_.info(QStringLiteral("Sent disconnect: ") + QString::fromUtf8(text));
    else
        logger_.warning(QStringLiteral("Failed to send disconnect message"));
    // Scheduled before the cleanup so that the socket still closes if a hook throws. If send has
    // already closed the channel over a full queue, the later close finds its close frame sent and
    // does nothing.
    closeLater(channel, std::chrono::milliseconds(100), WebSocketCloseCode::Normal, reason);
    try {
        handleDisconnection(channel);
    } catch (const std::exception& error) {
        logger_.warning(QStringLiteral("Cleanup after disconnect failed: ") + describe(error));
    }
}

void WebSocketConnectionManager::disconnectByDeviceId(const QString& deviceId, const QString& reason)
{
    logger_.info(QStringLiteral("Disconnecting device %1 (%2)").arg(deviceId, reason));
    const auto* list = getDeviceConnections(deviceId);
    if (!list || list->isEmpty()) {
        logger_.info(QStringLiteral("Device %1 has no active connection").arg(deviceId));
        return;
    }
    // Disconnecting removes channels from the device's list and erases it with the last one, so
    // the loop needs a list of its own.
    const QList<Channel> copy = *list;
    for (Channel channel : copy) {
        logger_.info(QStringLiteral("Disconnecting connection ") + getConnectionId(channel).value_or(QString()));
        disconnectWithReason(channel, reason);
    }
    logger_.info(QStringLiteral("Device %1 disconnected").arg(deviceId));
}

void WebSocketConnectionManager::handleExistingConnection(const std::optional<QString>& remoteAddress)
{
    if (!remoteAddress)
        return;
    const auto it = addressConnections_.find(*remoteAddress);
    if (it == addressConnections_.end() || it->second.size() <= 1)
        return;
    logger_.info(
        QStringLiteral("%1 connections from %2; keeping the newest").arg(it->second.size()).arg(*remoteAddress));
    QList<Channel> copy = it->second;
    // Descending ids put the newest connection first. The loop below starts at index 1, so that
    // one is never replaced.
    std::sort(copy.begin(), copy.end(), [this](Channel a, Channel b) {
        return getConnectionId(a).value_or(QString()) > getConnectionId(b).value_or(QString());
    });
    // A newer connection replaces an older one that waits for admission, or one authorised for
    // the device the newer one is authorised for: a stranger behind the same address never
    // knocks a paired device off, and two paired devices behind one address both stay.
    QList<Channel> replaced;
    // Take, newest first, C unauthorised, B and A authorised for one device, and Z unauthorised. B
    // stays because C has no device, A goes because B has the same one, and Z goes because it is
    // unauthorised. An older connection without a device skips the inner loop, so two empty device
    // ids are never compared as equal.
    for (qsizetype older = 1; older < copy.size(); ++older) {
        const auto olderDevice = authorizedDeviceIdOf(copy[older]);
        bool replace = !olderDevice;
        for (qsizetype newer = 0; newer < older && !replace; ++newer)
            replace = authorizedDeviceIdOf(copy[newer]) == olderDevice;
        if (replace)
            replaced.append(copy[older]);
    }
    // Disconnecting starts only after the choice is complete, because it changes what
    // authorizedDeviceIdOf answers for the channels compared above.
    for (Channel channel : replaced)
        disconnectWithReason(channel, QStringLiteral("server_disconnect"));
}

void WebSocketConnectionManager::ensureStaleReaper()
{
    if (staleReaper_ || connections_.isEmpty())
        return;
    // Starts the gap measurement afresh; a tick time left from an earlier run would make the first
    // scan look late.
    lastReapTick_ = clock_.nowMs();
    staleReaper_ = clock_.schedule(
        kReapPeriod, [this] { reapStaleConnections(); }, true);
    // The periods in this text are written out by hand. The 20 s and 60 s are the bounds in
    // idleTimeoutFor, so change them together.
    logger_.info(QStringLiteral("启动静默连接收割器（扫描周期 5s，判死阈值 20s，慢心跳对端最高放宽到 60s）"));
}

void WebSocketConnectionManager::stopStaleReaperIfIdle()
{
    if (connections_.isEmpty() && staleReaper_) {
        staleReaper_->stop();
        // Dropped later: this may run inside the reaper's own callback.
        keepTimer(std::move(staleReaper_));
    }
}

// Allows four missed heartbeats, within 20 to 60 seconds. An interval of 3 s gives 12 s, raised to
// 20; 8 s gives 32 s; 30 s gives 120 s, cut to 60. Until an interval has been measured the longest
// period applies.
qint64 WebSocketConnectionManager::idleTimeoutFor(Channel channel) const
{
    const auto it = heartbeatInterval_.find(channel);
    if (it == heartbeatInterval_.end())
        return 60000;
    return std::clamp<qint64>(it->second * 4, 20000, 60000);
}

// Silence is evidence only from a peer that has shown it sends heartbeats. The channel must also
// belong to a known, validated or account-verified device that is not a web device, and still be
// in that device's list; outbound connections are exempt.
bool WebSocketConnectionManager::isReapable(Channel channel) const
{
    if (outboundConnections_.count(channel) || !heartbeatSeen_.count(channel))
        return false;
    const auto id = getConnectionId(channel);
    const auto deviceId = id ? deviceIdOf(*id) : std::nullopt;
    if (!deviceId)
        return false;
    const auto device = deviceManager_.getDeviceInfo(*deviceId);
    if (!device || device->isWebDevice() || !(device->isValidated() || device->accountVerified()))
        return false;
    const auto* list = getDeviceConnections(*deviceId);
    return list && list->contains(channel);
}

void WebSocketConnectionManager::reapStaleConnections()
{
    if (connections_.isEmpty()) {
        stopStaleReaperIfIdle();
        return;
    }
    const qint64 now = clock_.nowMs();
    // With a period of 5 s, a tick 10 s after the last one is still judged normally, while a
    // longer gap gives all connections a fresh idle period and ends this scan.
    if (lastReapTick_ && now - *lastReapTick_ > 2 * kReapPeriod.count()) {
        // The process was frozen or throttled: silence measured across the gap says nothing.
        logger_.info(
            QStringLiteral("Reaper tick came %1 ms late; restarting every idle period").arg(now - *lastReapTick_));
        for (Channel channel : connections_)
            lastActivity_[channel] = now;
        lastReapTick_ = now;
        return;
    }
    lastReapTick_ = now;
    QList<std::pair<Channel, qint64>> collected;
    for (Channel channel : QList<Channel>(connections_)) {
        const auto it = lastActivity_.find(channel);
        // A channel without a recorded time starts its idle period now instead of being judged on
        // a missing value.
        if (it == lastActivity_.end()) {
            lastActivity_[channel] = now;
            continue;
        }
        const qint64 limit = idleTimeoutFor(channel);
        if (now - it->second > limit && isReapable(channel))
            collected.append({ channel, limit });
    }
    // Stale channels are handled in a second pass because handleDisconnection changes the maps the
    // scan reads.
    for (const auto& [channel, limit] : collected) {
        logger_.warning(QStringLiteral("连接静默超过 %1s，判定已断网并主动关闭: %2")
                            .arg(limit / 1000)
                            .arg(getConnectionId(channel).value_or(QString())));
        try {
            // The records go before the close: a dead peer will not answer the close frame, and
            // its device should not appear connected while the closing handshake times out.
            handleDisconnection(channel);
        } catch (const std::exception& error) {
            logger_.warning(QStringLiteral("Cleanup of a stale connection failed: ") + describe(error));
        }
        channel->close(WebSocketCloseCode::GoingAway, QStringLiteral("stale_no_inbound_activity"));
    }
    stopStaleReaperIfIdle();
}

// Forgets and closes all connections, walking a copy because handleDisconnection shortens
// connections_. An exception from one cleanup is logged, and that channel is still closed.
void WebSocketConnectionManager::cleanup()
{
    for (Channel channel : QList<Channel>(connections_)) {
        try {
            handleDisconnection(channel);
        } catch (const std::exception& error) {
            logger_.warning(QStringLiteral("清理连接状态失败: ") + describe(error));
        }
        channel->close();
    }
    // After a normal pass little is left here. If a hook threw early, handleDisconnection stopped
    // before its erases, and these calls remove what it left. Address checks still pending then
    // find no group and return.
    connections_.clear();
    connectionIds_.clear();
    channelsById_.clear();
    cutting_.clear();
    connectionDevices_.clear();
    deviceConnections_.clear();
    addressConnections_.clear();
    connectionAddresses_.clear();
    lastActivity_.clear();
    outboundConnections_.clear();
    heartbeatSeen_.clear();
    lastHeartbeat_.clear();
    heartbeatInterval_.clear();
    if (staleReaper_) {
        staleReaper_->stop();
        keepTimer(std::move(staleReaper_));
    }
    lastReapTick_.reset();
}

std::optional<DeviceModel> WebSocketConnectionManager::getDeviceInfo(const QString& deviceId) const
{
    return deviceManager_.getDeviceInfo(deviceId);
}

void WebSocketConnectionManager::updateDeviceInfo(const QString& deviceId, const DeviceModel& device)
{
    deviceManager_.updateDeviceInfo(deviceId, device);
}

void WebSocketConnectionManager::forgetUnadmittedDevice(const QString& deviceId)
{
    deviceManager_.forgetUnadmittedDevice(deviceId);
}

DeviceModel WebSocketConnectionManager::updateDeviceInfoUntrustedDisplay(
    const QString& deviceId, const DeviceModel& device)
{
    return deviceManager_.updateDeviceInfoUntrustedDisplay(deviceId, device);
}

std::optional<QString> WebSocketConnectionManager::getConnectionId(QObject* connection) const
{
    return getConnectionId(asChannel(connection));
}

std::optional<QString> WebSocketConnectionManager::getConnectionIp(QObject* connection) const
{
    return getConnectionIp(asChannel(connection));
}

std::optional<DeviceModel> WebSocketConnectionManager::getDeviceInfoByWebSocket(QObject* connection)
{
    return getDeviceInfoByWebSocket(asChannel(connection));
}

void WebSocketConnectionManager::markHeartbeatSeen(QObject* connection) { markHeartbeatSeen(asChannel(connection)); }

void WebSocketConnectionManager::registerDeviceConnection(const QString& deviceId, QObject* connection)
{
    if (Channel channel = asChannel(connection))
        registerDeviceConnection(deviceId, channel);
}

// A copy, empty for an unknown device, so the caller can disconnect channels while walking it,
// unlike with getDeviceConnections.
QList<QObject*> WebSocketConnectionManager::connectionsOf(const QString& deviceId) const
{
    QList<QObject*> out;
    if (const QList<Channel>* list = getDeviceConnections(deviceId))
        for (Channel channel : *list)
            out << channel;
    return out;
}

void WebSocketConnectionManager::disconnectWithReason(QObject* connection, const QString& reason)
{
    if (Channel channel = asChannel(connection))
        disconnectWithReason(channel, reason);
}

// The result of send is dropped: the caller does not learn that a frame was refused, or that a
// full queue has closed the connection.
void WebSocketConnectionManager::sendText(QObject* connection, const QString& frame)
{
    if (Channel channel = asChannel(connection))
        send(channel, frame.toUtf8());
}

} // namespace tavlimo
