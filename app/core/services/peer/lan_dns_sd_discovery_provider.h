#pragma once

#include "app/core/platform/dns_sd_client.h"
#include "app/core/services/peer/discovery_provider.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QMap>

#include <memory>
#include <vector>

namespace tavlimo {

// Announces this device as a "_tavlimo._tcp" instance on the LAN server's port and turns every
// resolved instance of another device into a found peer. Every DNS-SD failure is logged and
// absorbed: the provider keeps whatever part of its work still runs.
class LanDnsSdDiscoveryProvider final : public DiscoveryProvider {
    Q_OBJECT
public:
    static inline const QString kServiceType = QStringLiteral("_tavlimo._tcp");
    static inline const QString kProviderId = QStringLiteral("lan-mdns");
    // Failed resolutions of one instance are retried after 500, 1000, 2000 and 4000 ms.
    static constexpr int kMaxResolveRetries = 4;
    static constexpr Clock::Duration kFirstResolveRetry = std::chrono::milliseconds(500);
    static constexpr qsizetype kMaxTrackedResolutions = 256;

    LanDnsSdDiscoveryProvider(DnsSdClient& dnsSd, Clock& clock, QObject* parent = nullptr);
    ~LanDnsSdDiscoveryProvider() override;

    QString providerId() const override { return kProviderId; }
    QCoro::Task<> start(LocalPeerInfo info) override;
    QCoro::Task<> updateAnnouncement(LocalPeerInfo info) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;

    bool isRunning() const { return running_; }
    // The name the instance has, as far as the provider knows: the system may have renamed it.
    const QString& instanceName() const { return instanceName_; }

private:
    void startBroadcast(const LocalPeerInfo& info);
    void startDiscovery();
    void stopBroadcast();
    void onResolved(const DnsSdService& service);
    void onResolveFailed(const DnsSdService& service);
    void onLost(const DnsSdService& service);

    DnsSdClient& dnsSd_;
    Clock& clock_;
    bool running_ = false;
    QString selfDid_;
    std::unique_ptr<DnsSdRegistration> broadcast_;
    std::unique_ptr<DnsSdBrowser> discovery_;
    QString instanceName_;
    QMap<QString, int> resolveAttempts_;
    std::vector<std::unique_ptr<ClockTimer>> retryTimers_;
    Logger logger_{QStringLiteral("LanDnsSdDiscovery")};
};

} // namespace tavlimo
