/*
 * Reduces the machine's network interfaces to a short list of connection kinds and signals when
 * that list differs from the one held before. Watching first records a baseline; after that, the
 * network backend's signals and a timer both lead into the same recheck, which lists the
 * interfaces anew and compares. A direct check uses the same reduction but leaves the baseline
 * alone, so asking never hides a later change. The in-memory variant answers with a list set by
 * hand.
 */
#include "app/core/platform/connectivity_source.h"

#include <QNetworkInformation>

#include <stdexcept>

namespace tavlimo {

namespace {

// Matches anywhere in the name. The fragments must be lower case, because kindOf lowers the name
// before it asks.
bool nameHasAny(const QString& lowerName, std::initializer_list<const char*> fragments)
{
    for (const char* fragment : fragments)
        if (lowerName.contains(QLatin1String(fragment)))
            return true;
    return false;
}

bool nameStartsWithAny(const QString& lowerName, std::initializer_list<const char*> prefixes)
{
    for (const char* prefix : prefixes)
        if (lowerName.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

// The kind of one interface, or none when it carries no connection of its own: container and
// hypervisor bridges come and go with every container, and a restart of the server each time
// would serve nobody.
std::optional<ConnectivityKind> kindOf(const NetworkInterfaceEntry& entry)
{
    // The order of the tests decides, since one entry can pass several. "virbr0" of type Ethernet
    // is dropped here, and "tap0" of type Ethernet is a vpn; with the Ethernet test first, both
    // would count as ethernet.
    const QString name = entry.name.toLower();
    if (nameHasAny(name, {"docker", "veth", "vmnet", "vboxnet", "virbr", "vethernet", "podman", "lxc", "lxd"})
        || name.startsWith(QLatin1String("br-")))
        return std::nullopt;
    if (nameHasAny(name, {"tun", "tap", "vpn", "ipsec"}) || nameStartsWithAny(name, {"wg", "zt", "tailscale"})
        || entry.type == QNetworkInterface::Ppp)
        return ConnectivityKind::vpn;
    if (entry.type == QNetworkInterface::Wifi || entry.type == QNetworkInterface::Ieee80211
        || nameHasAny(name, {"wlan", "wifi"}) || name.startsWith(QLatin1String("wl")))
        return ConnectivityKind::wifi;
    // Must stay ahead of the Ethernet test: "wwan0" of type Ethernet is mobile. It slips past the
    // Wi-Fi test above because "ww" is not "wl".
    if (nameHasAny(name, {"wwan", "rmnet", "cellular"}))
        return ConnectivityKind::mobile;
    if (name.startsWith(QLatin1String("bnep")) || name.startsWith(QLatin1String("bt")))
        return ConnectivityKind::bluetooth;
    if (entry.type == QNetworkInterface::Ethernet || nameStartsWithAny(name, {"eth", "en"}))
        return ConnectivityKind::ethernet;
    return ConnectivityKind::other;
}

bool hasUsableAddress(const NetworkInterfaceEntry& entry)
{
    for (const QHostAddress& address : entry.addresses)
        if (!address.isNull() && !address.isLoopback() && !address.isLinkLocal())
            return true;
    return false;
}

} // namespace

QString connectivityKindName(ConnectivityKind kind)
{
    switch (kind) {
    case ConnectivityKind::wifi: return QStringLiteral("wifi");
    case ConnectivityKind::mobile: return QStringLiteral("mobile");
    case ConnectivityKind::ethernet: return QStringLiteral("ethernet");
    case ConnectivityKind::vpn: return QStringLiteral("vpn");
    case ConnectivityKind::bluetooth: return QStringLiteral("bluetooth");
    case ConnectivityKind::other: return QStringLiteral("other");
    case ConnectivityKind::none: return QStringLiteral("none");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // with switch warnings on can point out a kind added later without a name.
    return QStringLiteral("other");
}

QString describeConnectivityKinds(const QList<ConnectivityKind>& kinds)
{
    QStringList names;
    for (ConnectivityKind kind : kinds)
        names.append(connectivityKindName(kind));
    return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

SystemConnectivitySource::SystemConnectivitySource(const NetworkInterfaceSource& interfaces, Clock& clock,
                                                   std::chrono::milliseconds pollInterval, QObject* parent)
    : ConnectivitySource(parent), interfaces_(interfaces), clock_(clock), pollInterval_(pollInterval)
{
}

SystemConnectivitySource::~SystemConnectivitySource() = default;

QList<ConnectivityKind> SystemConnectivitySource::kindsOf(const std::vector<NetworkInterfaceEntry>& interfaces)
{
    QList<ConnectivityKind> kinds;
    // Each kind is listed once, at the place of its first interface: eth0, docker0, wlan0 and
    // enp3s0, all up and addressed, give [ethernet, wifi]. recheck compares lists in order, so the
    // same kinds in another order count as a change.
    for (const NetworkInterfaceEntry& entry : interfaces) {
        if (entry.isLoopback || !entry.isUp || !entry.isRunning || !hasUsableAddress(entry))
            continue;
        if (const auto kind = kindOf(entry); kind && !kinds.contains(*kind))
            kinds.append(*kind);
    }
    // The result is never empty, and `none` stands alone in it.
    if (kinds.isEmpty())
        kinds.append(ConnectivityKind::none);
    return kinds;
}

QCoro::Task<QList<ConnectivityKind>> SystemConnectivitySource::checkConnectivity()
{
    co_return kindsOf(interfaces_.list());
}

QString SystemConnectivitySource::backendName() const
{
    // The instance is null until a backend has been loaded, which startWatching attempts.
    const QNetworkInformation* information = QNetworkInformation::instance();
    return information ? information->backendName() : QString();
}

void SystemConnectivitySource::startWatching()
{
    // A second call would connect the signals again and run recheck more than once per change.
    if (watching_)
        return;
    watching_ = true;
    // Without NetworkManager the default backend does not load; glib watches netlink itself.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        QNetworkInformation::loadBackendByName(u"glib");
    if (const QNetworkInformation* information = QNetworkInformation::instance()) {
        // What the signals carry is ignored; they only prompt a fresh listing.
        connect(information, &QNetworkInformation::reachabilityChanged, this, &SystemConnectivitySource::recheck);
        connect(information, &QNetworkInformation::transportMediumChanged, this, &SystemConnectivitySource::recheck);
    } else {
        logger_.warning(QStringLiteral("No network information backend; following the interfaces only"));
    }
    // The baseline is stored without a signal, so the starting state has to be asked for through
    // checkConnectivity. If this listing throws, there is no baseline, and the first recheck that
    // succeeds emits `changed` whatever it finds.
    try {
        lastDelivered_ = kindsOf(interfaces_.list());
    } catch (...) {
        lastDelivered_.reset();
    }
    poll_ = clock_.schedule(pollInterval_, [this] { recheck(); }, true);
}

void SystemConnectivitySource::recheck()
{
    QList<ConnectivityKind> kinds;
    try {
        kinds = kindsOf(interfaces_.list());
    } catch (const std::exception& error) {
        // One report per outage, not one per poll.
        if (!listingFailed_)
            emit failed(QString::fromUtf8(error.what()));
        listingFailed_ = true;
        return;
    }
    // A success arms the report again: fail, fail, succeed, fail gives two `failed` signals. The
    // last list survives an outage, so coming back with the same kinds emits nothing.
    listingFailed_ = false;
    if (lastDelivered_ && *lastDelivered_ == kinds)
        return;
    // Stored before the signal, so that a slot leading back into recheck compares with the new
    // list.
    lastDelivered_ = kinds;
    emit changed(kinds);
}

QCoro::Task<QList<ConnectivityKind>> MemoryConnectivitySource::checkConnectivity()
{
    if (failChecks)
        throw std::runtime_error("connectivity check failed");
    // A copy: QCoro moves from what co_return names, and `current` must stay for the next check.
    co_return QList<ConnectivityKind>(current);
}

} // namespace tavlimo
