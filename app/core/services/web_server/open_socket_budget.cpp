/*
 * Counts open sockets in total and per remote address. admit refuses a socket at either limit, and
 * an admitted one gives its place back through release when its object is destroyed.
 */
#include "app/core/services/web_server/open_socket_budget.h"

namespace tavlimo {

OpenSocketBudget::OpenSocketBudget(const ConnectionLimits& limits)
    : perAddressLimit_(limits.socketsPerAddress)
    , totalLimit_(limits.socketsTotal)
{
}

OpenSocketBudget::~OpenSocketBudget() = default;

bool OpenSocketBudget::admit(QTcpSocket* socket, const QString& remoteAddress)
{
    int& fromAddress = perAddress_[remoteAddress];
    if (total_ >= totalLimit_ || fromAddress >= perAddressLimit_) {
        // The lookup above inserted a zero entry; without this, refused addresses would pile up in
        // the table.
        if (fromAddress == 0)
            perAddress_.remove(remoteAddress);
        return false;
    }
    ++total_;
    ++fromAddress;
    QObject::connect(socket, &QObject::destroyed, &context_, [this, remoteAddress] { release(remoteAddress); });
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
