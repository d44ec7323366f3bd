#pragma once

#include "app/core/services/peer/peer_models.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

namespace tavlimo {

// One way of announcing this device and finding the account's other devices. Events emitted
// while nobody listens are lost.
class DiscoveryProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString providerId() const = 0;

    // Announce and browse.
    virtual QCoro::Task<> start(LocalPeerInfo info) = 0;
    virtual QCoro::Task<> updateAnnouncement(LocalPeerInfo info) = 0;
    // Ends announcement and browse; the provider may be started again.
    virtual QCoro::Task<> stop() = 0;
    // Stops for good.
    virtual QCoro::Task<> dispose() = 0;

signals:
    void events(const tavlimo::PeerEvent& event);
};

} // namespace tavlimo
