/*
 * Admission adds a socket to the total and to its address's count, and the socket's own signals
 * take it out again through a single release. The two counts move together, and an address keeps
 * an entry only while it has counted sockets.
 */
#include "app/core/services/web_server/http/open_socket_budget.h"

#include <memory>
#include <utility>

namespace tavlimo {

OpenSocketBudget::OpenSocketBudget(const ConnectionLimits& limits)
    : perAddressLimit_(limits.socketsPerAddress)
    , totalLimit_(limits.socketsTotal)
{
}

OpenSocketBudget::~OpenSocketBudget() = default;

bool OpenSocketBudget::admit(QTcpSocket* socket, const QString& remoteAddress)
{
    // Looking the address up with operator[] creates a zero entry, so a refusal has to remove it
    // again or refused addresses would pile up in the hash.
    int& fromAddress = perAddress_[remoteAddress];
    if (total_ >= totalLimit_ || fromAddress >= perAddressLimit_) {
        if (fromAddress == 0)
            perAddress_.remove(remoteAddress);
        return false;
    }
    ++total_;
    ++fromAddress;
    // The WebSocket layer keeps an upgraded socket's object after it closed; its descriptor is
    // what counts, and a disconnected socket has none.
    auto released = std::make_shared<bool>(false);
    // One socket can emit both signals below; the shared flag lets only the first of them lower
    // the counts.
    const auto releaseOnce = [this, remoteAddress, released] {
        if (!std::exchange(*released, true))
            release(remoteAddress);
    };
    QObject::connect(socket, &QTcpSocket::disconnected, &context_, releaseOnce);
    QObject::connect(socket, &QObject::destroyed, &context_, releaseOnce);
    return true;
}

void OpenSocketBudget::release(const QString& remoteAddress)
{
    --total_;
    const auto it = perAddress_.find(remoteAddress);
    if (it != perAddress_.end() && --*it <= 0)
        perAddress_.erase(it);
}

} // namespace tavlimo
