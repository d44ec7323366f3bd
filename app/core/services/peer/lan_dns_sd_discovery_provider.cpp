/*
 * Announces this device over mDNS and reports other devices seen there as found and lost peer
 * events. A browsed service is resolved first, and it becomes a found event only when it has a
 * host and its TXT record decodes to another device's endpoint. Failed resolutions come back
 * through a retry with growing delays. Announcing and browsing start separately and log their own
 * failures, so one can work without the other. running_ tells late retries whether to act, and
 * selfDid_ keeps this device's own announcement out of the events.
 */
#include "app/core/services/peer/lan_dns_sd_discovery_provider.h"

#include "app/core/services/peer/lan_txt_codec.h"
#include "app/core/utils/async.h"

#include <algorithm>

namespace tavlimo {

LanDnsSdDiscoveryProvider::LanDnsSdDiscoveryProvider(DnsSdClient& dnsSd, Clock& clock, QObject* parent)
    : DiscoveryProvider(parent), dnsSd_(dnsSd), clock_(clock)
{
}

LanDnsSdDiscoveryProvider::~LanDnsSdDiscoveryProvider() = default;

// A second start while running only renews the announcement and leaves the browser alone. selfDid_
// is set before browsing begins, since the browser also sees this device's own service.
QCoro::Task<> LanDnsSdDiscoveryProvider::start(LocalPeerInfo info)
{
    if (running_) {
        co_await updateAnnouncement(std::move(info));
        co_return;
    }
    selfDid_ = info.did;
    running_ = true;
    startBroadcast(info);
    startDiscovery();
}

// While the provider is stopped this only stores the new id; nothing is announced until start().
QCoro::Task<> LanDnsSdDiscoveryProvider::updateAnnouncement(LocalPeerInfo info)
{
    selfDid_ = info.did;
    // A changed TXT record is published by withdrawing the instance and registering it anew.
    stopBroadcast();
    if (running_)
        startBroadcast(info);
    co_return;
}

QCoro::Task<> LanDnsSdDiscoveryProvider::stop()
{
    running_ = false;
    stopBroadcast();
    if (discovery_) {
        // Disconnects first, so that signals sent while the browser stops no longer reach this
        // object. An exception from stop() is swallowed because the rest of the cleanup has to
        // happen anyway.
        discovery_->disconnect(this);
        try {
            discovery_->stop();
        } catch (...) {
        }
        discovery_.reset();
    }
    instanceName_.clear();
    // Forgets the failure counts, so after a restart each service gets its full number of retries
    // again.
    resolveAttempts_.clear();
    // Retry timers still pending find the provider stopped and do nothing.
    logger_.info(QStringLiteral("mDNS 发现/通告已停止"));
    co_return;
}

QCoro::Task<> LanDnsSdDiscoveryProvider::dispose()
{
    // stop() leaves the retry timers in place; here they are destroyed too.
    co_await stop();
    retryTimers_.clear();
}

void LanDnsSdDiscoveryProvider::startBroadcast(const LocalPeerInfo& info)
{
    try {
        const QString name = LanTxtCodec::instanceName(info);
        auto registration = dnsSd_.createRegistration(name, kServiceType, info.port, LanTxtCodec::encode(info));
        // Set before start(), because the handlers below compare with it and replace it. The
        // responder may register the service under another name when the wanted one is taken.
        instanceName_ = name;
        connect(registration.get(), &DnsSdRegistration::registered, this, [this](const QString& systemName) {
            if (!systemName.isEmpty() && systemName != instanceName_) {
                logger_.info(QStringLiteral("mDNS 实例名以系统回读为准: ") + instanceName_ + QStringLiteral(" → ")
                             + systemName);
                instanceName_ = systemName;
            } else {
                logger_.info(QStringLiteral("mDNS 通告注册成功，实例名: ") + instanceName_);
            }
        });
        connect(registration.get(), &DnsSdRegistration::nameInUse, this, [this](const QString& newName) {
            logger_.warning(QStringLiteral("mDNS 实例名冲突，系统已改名: ") + instanceName_ + QStringLiteral(" → ")
                            + newName);
            if (!newName.isEmpty())
                instanceName_ = newName;
        });
        connect(registration.get(), &DnsSdRegistration::failed, this, [this](const QString& error) {
            logger_.warning(QStringLiteral("mDNS 通告事件流出错: ") + error);
        });
        registration->start();
        // Kept only once start() has returned. If anything above throws, the registration is
        // destroyed with its scope and broadcast_ stays null, so stopBroadcast() has nothing to
        // undo.
        broadcast_ = std::move(registration);
        logger_.info(QStringLiteral("mDNS 通告已启动: %1:%2 (account=%3)")
                         .arg(instanceName_)
                         .arg(info.port)
                         .arg(info.ah ? QStringLiteral("true") : QStringLiteral("false")));
    } catch (...) {
        logger_.warning(QStringLiteral("mDNS 通告启动失败: ") + describeException(std::current_exception()));
    }
}

// Does nothing when no announcement is up, so updateAnnouncement() and stop() may call it in any
// state.
void LanDnsSdDiscoveryProvider::stopBroadcast()
{
    if (!broadcast_)
        return;
    broadcast_->disconnect(this);
    try {
        broadcast_->stop();
    } catch (...) {
    }
    broadcast_.reset();
}

void LanDnsSdDiscoveryProvider::startDiscovery()
{
    try {
        auto browser = dnsSd_.createBrowser(kServiceType);
        connect(browser.get(), &DnsSdBrowser::found, this, [this](const DnsSdService& service) {
            if (!discovery_)
                return;
            try {
                discovery_->resolve(service);
            } catch (...) {
                // A resolve that throws at once takes the same retry path as one that fails later
                // through the signal.
                onResolveFailed(service);
            }
        });
        connect(browser.get(), &DnsSdBrowser::resolved, this, &LanDnsSdDiscoveryProvider::onResolved);
        connect(browser.get(), &DnsSdBrowser::resolveFailed, this, &LanDnsSdDiscoveryProvider::onResolveFailed);
        connect(browser.get(), &DnsSdBrowser::lost, this, &LanDnsSdDiscoveryProvider::onLost);
        connect(browser.get(), &DnsSdBrowser::failed, this,
                [this](const QString& error) { logger_.warning(QStringLiteral("mDNS 发现流出错: ") + error); });
        connect(browser.get(), &DnsSdBrowser::ended, this,
                [this] { logger_.warning(QStringLiteral("mDNS 发现流已结束（对端将不再被发现）")); });
        browser->start();
        discovery_ = std::move(browser);
        logger_.info(QStringLiteral("mDNS 发现已启动: ") + kServiceType);
    } catch (...) {
        logger_.warning(QStringLiteral("mDNS 发现启动失败: ") + describeException(std::current_exception()));
    }
}

void LanDnsSdDiscoveryProvider::onResolved(const DnsSdService& service)
{
    if (!service.host)
        return;
    // A success clears the failure count, so later trouble with the same instance starts again at
    // the shortest delay. A result without a host returned earlier and keeps its count.
    resolveAttempts_.remove(service.name);
    const auto endpoint = LanTxtCodec::decode(service.txt, service.host, service.port);
    if (!endpoint || endpoint->did() == selfDid_)
        return;
    emit events(PeerEvent{PeerEventType::found, *endpoint});
}

void LanDnsSdDiscoveryProvider::onResolveFailed(const DnsSdService& service)
{
    // Instance names come from anyone on the network: beyond the bound they are not retried.
    if (!resolveAttempts_.contains(service.name) && resolveAttempts_.size() >= kMaxTrackedResolutions)
        return;
    // The count stays after giving up, so further failures of that name return here without a new
    // retry until it resolves or the provider stops.
    const int attempts = resolveAttempts_.value(service.name, 0) + 1;
    resolveAttempts_.insert(service.name, attempts);
    if (attempts > kMaxResolveRetries) {
        logger_.warning(QStringLiteral("mDNS 解析持续失败，放弃: %1（%2 次）").arg(service.name).arg(attempts));
        return;
    }
    // Doubles with each failure: attempts 1, 2 and 3 wait 1, 2 and 4 times kFirstResolveRetry. The
    // retry limit above also bounds the shift.
    const Clock::Duration delay = kFirstResolveRetry * (1 << (attempts - 1));
    logger_.warning(QStringLiteral("mDNS 解析失败，%1ms 后重试: %2").arg(delay.count()).arg(service.name));
    // Drops timers that have already fired, otherwise the list would grow with each retry until
    // dispose().
    std::erase_if(retryTimers_, [](const auto& timer) { return !timer->isActive(); });
    retryTimers_.push_back(clock_.schedule(delay, [this, service] {
        if (!running_ || !discovery_)
            return;
        try {
            discovery_->resolve(service);
        } catch (...) {
            // Unlike in the found handler, an exception here is only logged and schedules no
            // further retry.
            logger_.warning(QStringLiteral("重试解析异常: ") + describeException(std::current_exception()));
        }
    }));
}

// The id must come from the TXT record, as peers are tracked by device id and not by instance
// name; without one the loss can't be matched to a peer and is dropped. The own id is skipped
// because renewing the announcement withdraws this device's own service. The event carries just
// the id and the transport, with no address.
void LanDnsSdDiscoveryProvider::onLost(const DnsSdService& service)
{
    const auto did = LanTxtCodec::valueOf(service.txt, QStringLiteral("did"));
    if (!did || did->isEmpty() || *did == selfDid_)
        return;
    emit events(PeerEvent{PeerEventType::lost, PeerEndpoint(*did, PeerEndpoint::kLanTransport, {})});
}

} // namespace tavlimo
