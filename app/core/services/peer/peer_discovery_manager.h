#pragma once

#include "app/core/services/peer/discovery_provider.h"
#include "app/core/utils/logger.h"

#include <QObject>

#include <QCoroTask>

#include <memory>
#include <vector>

namespace tavlimo {

// Fans the peer events of its providers into one stream and passes the local announcement to
// each of them; one provider's failure never keeps the next from its work.
class PeerDiscoveryManager : public QObject {
    Q_OBJECT
public:
    explicit PeerDiscoveryManager(QObject* parent = nullptr);
    ~PeerDiscoveryManager() override;

    void addProvider(std::unique_ptr<DiscoveryProvider> provider);

    QCoro::Task<> start(LocalPeerInfo info);
    // Only while running.
    QCoro::Task<> updateAnnouncement(LocalPeerInfo info);
    QCoro::Task<> stop();
    QCoro::Task<> dispose();

    bool isRunning() const { return running_; }

signals:
    void events(const tavlimo::PeerEvent& event);

private:
    std::vector<std::unique_ptr<DiscoveryProvider>> providers_;
    bool running_ = false;
    Logger logger_{QStringLiteral("PeerDiscoveryManager")};
};

} // namespace tavlimo
