#pragma once

#include "app/core/services/web_server/websocket/connection_limits.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpSocket>

namespace tavlimo {

// Counts the LAN server's open TCP sockets, in all and per remote address, from acceptance until
// each one is disconnected (its descriptor closed) or its object goes. A socket over a cap is
// not taken: the caps keep the total below the descriptor limit, so one address or a crowd of
// them cannot use up the descriptors that accepting, files and the network checks need.
class OpenSocketBudget {
public:
    explicit OpenSocketBudget(const ConnectionLimits& limits);
    ~OpenSocketBudget();
    OpenSocketBudget(const OpenSocketBudget&) = delete;
    OpenSocketBudget& operator=(const OpenSocketBudget&) = delete;

    // Counts `socket` until it disconnects or is destroyed; false, and nothing counted, when a cap
    // is reached.
    bool admit(QTcpSocket* socket, const QString& remoteAddress);
    int open() const { return total_; }
    int open(const QString& remoteAddress) const { return perAddress_.value(remoteAddress); }

private:
    void release(const QString& remoteAddress);

    int perAddressLimit_;
    int totalLimit_;
    int total_ = 0;
    QHash<QString, int> perAddress_;
    // Receives the sockets' notices; they stop with the budget.
    QObject context_;
};

} // namespace tavlimo
