#pragma once

#include "app/core/platform/connectivity_source.h"
#include "app/core/utils/logger.h"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

enum class NetworkStatus { connected, disconnected, unknown };

QString networkStatusName(NetworkStatus status);

// Follows the platform's connectivity reports: `networkStatusChanged` whenever the status
// changes, `networkChanged` whenever the set of active connection kinds changes (the server
// restarts itself on that one).
class NetworkConnectivityService : public QObject {
    Q_OBJECT
public:
    explicit NetworkConnectivityService(ConnectivitySource& source, QObject* parent = nullptr);

    static NetworkConnectivityService& instance();

    QCoro::Task<> initialize();
    // Asks the platform now; nullopt when it cannot tell. Changes no state.
    QCoro::Task<std::optional<bool>> probeConnected();
    QCoro::Task<bool> isConnected();

    NetworkStatus currentStatus() const { return currentStatus_; }

    static bool countsAsConnected(const QList<ConnectivityKind>& kinds);
    static bool isSignificantChange(const QList<ConnectivityKind>& previous, const QList<ConnectivityKind>& next);

signals:
    // The broadcast streams: status on every change, and a value-less significant-change event.
    void networkStatusChanged(tavlimo::NetworkStatus status);
    void networkChanged();

private:
    void handleChange(const QList<ConnectivityKind>& kinds);
    void updateStatus(const QList<ConnectivityKind>& kinds);

    ConnectivitySource& source_;
    NetworkStatus currentStatus_ = NetworkStatus::unknown;
    QList<ConnectivityKind> lastKinds_;
    bool subscribed_ = false;
    Logger logger_{QStringLiteral("NetworkConnectivityService")};
};

} // namespace tavlimo
