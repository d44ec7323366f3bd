/*
 * Turns lists of connection kinds into two signals: one when being online flips, one when the set
 * of active kinds differs. initialize takes a first reading as the baseline and then subscribes to
 * the source. From then on handleChange compares each report with the previous one, stores it and
 * emits what changed. The direct queries ask the source afresh and do not touch that stored
 * baseline.
 */
#include "app/core/services/network_connectivity_service.h"

#include "app/core/utils/async.h"

#include <QSet>

namespace tavlimo {

namespace {

// Order, duplicates and `none` do not count. With a and b two active kinds, [b, a, none, a]
// becomes {a, b}, while [none] and [] both become the empty set.
QSet<ConnectivityKind> activeKinds(const QList<ConnectivityKind>& kinds)
{
    QSet<ConnectivityKind> set;
    for (ConnectivityKind kind : kinds)
        if (kind != ConnectivityKind::none)
            set.insert(kind);
    return set;
}

} // namespace

QString networkStatusName(NetworkStatus status)
{
    switch (status) {
    case NetworkStatus::connected: return QStringLiteral("connected");
    case NetworkStatus::disconnected: return QStringLiteral("disconnected");
    case NetworkStatus::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

NetworkConnectivityService::NetworkConnectivityService(ConnectivitySource& source, QObject* parent)
    : QObject(parent), source_(source)
{
}

NetworkConnectivityService& NetworkConnectivityService::instance()
{
    // The source is built first and so destroyed last, which matters because the service holds a
    // reference to it.
    static SystemConnectivitySource source(NetworkInterfaceSource::system(), Clock::system());
    static NetworkConnectivityService service(source);
    return service;
}

bool NetworkConnectivityService::countsAsConnected(const QList<ConnectivityKind>& kinds)
{
    return !activeKinds(kinds).isEmpty();
}

bool NetworkConnectivityService::isSignificantChange(const QList<ConnectivityKind>& previous,
                                                     const QList<ConnectivityKind>& next)
{
    // Going from [a] to [a, b] is significant although the status stays connected; going from [a,
    // b] to [b, a] is not.
    return activeKinds(previous) != activeKinds(next);
}

QCoro::Task<> NetworkConnectivityService::initialize()
{
    try {
        logger_.info(QStringLiteral("Initializing network connectivity monitoring"));
        const QList<ConnectivityKind> kinds = co_await source_.checkConnectivity();
        // The first reading becomes the baseline without networkChanged. updateStatus does emit,
        // since the status starts as unknown.
        lastKinds_ = kinds;
        updateStatus(kinds);
        // A second initialisation reads the status again but must not handle every report twice.
        if (!subscribed_) {
            // Nothing suspends between the test and this line, so two overlapping initialisations
            // cannot both subscribe. When the reading above throws, the flag stays false and a
            // later call can still subscribe.
            subscribed_ = true;
            connect(&source_, &ConnectivitySource::changed, this, &NetworkConnectivityService::handleChange);
            connect(&source_, &ConnectivitySource::failed, this, [this](const QString& error) {
                logger_.severe(QStringLiteral("Error in connectivity stream: ") + error);
            });
            // Watching starts after both connections are made, so a report sent while it starts is
            // not lost.
            source_.startWatching();
        }
        logger_.info(QStringLiteral("Network connectivity monitoring initialized with status: ")
                     + networkStatusName(currentStatus_));
    } catch (...) {
        logger_.severe(QStringLiteral("Failed to initialize network connectivity service: ")
                       + describeException(std::current_exception()));
        currentStatus_ = NetworkStatus::unknown;
    }
}

QCoro::Task<std::optional<bool>> NetworkConnectivityService::probeConnected()
{
    try {
        const QList<ConnectivityKind> kinds = co_await source_.checkConnectivity();
        co_return countsAsConnected(kinds);
    } catch (...) {
        logger_.warning(QStringLiteral("Failed to check connectivity: ") + describeException(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> NetworkConnectivityService::isConnected()
{
    const std::optional<bool> connected = co_await probeConnected();
    // An unknown state counts as not connected here; a caller that must tell the two apart needs
    // probeConnected.
    co_return connected.value_or(false);
}

void NetworkConnectivityService::updateStatus(const QList<ConnectivityKind>& kinds)
{
    const NetworkStatus next = countsAsConnected(kinds) ? NetworkStatus::connected : NetworkStatus::disconnected;
    if (next == currentStatus_)
        return;
    // Stored before the signal, so a slot that reads currentStatus() gets the new value.
    currentStatus_ = next;
    emit networkStatusChanged(next);
}

void NetworkConnectivityService::handleChange(const QList<ConnectivityKind>& kinds)
{
    logger_.info(QStringLiteral("Network connectivity changed: ") + describeConnectivityKinds(kinds)
                 + QStringLiteral(" (previous: ") + describeConnectivityKinds(lastKinds_) + QStringLiteral(")"));
    // The comparison has to come before the next line, or the report would be compared with itself
    // and no change would ever be significant.
    const bool significant = isSignificantChange(lastKinds_, kinds);
    lastKinds_ = kinds;
    const NetworkStatus before = currentStatus_;
    updateStatus(kinds);
    if (currentStatus_ != before)
        logger_.info(QStringLiteral("Network status changed from ") + networkStatusName(before) + QStringLiteral(" to ")
                     + networkStatusName(currentStatus_));
    // A status signal, if there is one, has gone out by now. Going from [a] to [none] emits both
    // signals, from [a] to [b] only this one.
    if (significant) {
        logger_.info(QStringLiteral("Significant network change detected, notifying listeners"));
        emit networkChanged();
    }
}

} // namespace tavlimo
