/*
 * Builds an ordered list of local addresses under which this device can be reached.
 * getValidIpAddresses reads the interfaces once and passes that list through three steps: the
 * address of the default route, found by running route and then ip; the private addresses ranked
 * by interface name; and, only when both gave nothing, any remaining IPv4 address. findBestLocalIp
 * takes the first entry of the result.
 */
#include "app/core/utils/network_utility.h"

#include "app/core/utils/async.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <array>

namespace tavlimo {

namespace {

// Cellular, tunnels, VPNs, containers, hypervisors and Apple peer links: addresses there are
// not where a browser on the same LAN can reach us.
constexpr std::array<const char*, 22> kSkippedFragments = {
    "cellular", "rmnet", "pdp", "ppp", "wwan", "wwlan", "tun", "tap", "vpn", "utun", "ipsec",
    "docker", "veth", "vmnet", "vboxnet", "virbr", "vethernet", "awdl", "llw", "wsl", "virtual", "loopback"};

// Expects a name already in lower case and matches a fragment anywhere in it, so docker0 and
// br-veth1 are both skipped.
bool skipped(const QString& lowerName)
{
    for (const char* fragment : kSkippedFragments)
        if (lowerName.contains(QLatin1String(fragment)))
            return true;
    return false;
}

// Text that is no address gives a null QHostAddress, whose protocol is not IPv4, so it counts as
// false.
bool isIPv4(const QString& address)
{
    return QHostAddress(address).protocol() == QAbstractSocket::IPv4Protocol;
}

void appendOnce(QStringList& list, const QString& address)
{
    if (!list.contains(address))
        list.append(address);
}

} // namespace

// Only references are kept: both objects must outlive this one and any search still running.
NetworkUtility::NetworkUtility(const NetworkInterfaceSource& interfaces, ProcessRunner& processes)
    : interfaces_(interfaces), processes_(processes)
{
}

NetworkUtility& NetworkUtility::instance()
{
    static NetworkUtility utility(NetworkInterfaceSource::system(), ProcessRunner::system());
    return utility;
}

// Compares leading text and does not parse the whole, so it must be handed something already known
// to be an address. The callers here pass text from QHostAddress or four dotted groups of digits
// cut out by a pattern.
bool NetworkUtility::isValidLocalIP(const QString& address)
{
    if (address.startsWith(QLatin1String("169.254.")))
        return false;
    if (address.startsWith(QLatin1String("192.168.")) || address.startsWith(QLatin1String("10.")))
        return true;
    if (address.startsWith(QLatin1String("172."))) {
        const QStringList pieces = address.split(QLatin1Char('.'));
        bool ok = false;
        const int second = pieces.size() > 1 ? pieces[1].toInt(&ok) : 0;
        return ok && second >= 16 && second <= 31;
    }
    return false;
}

// Names keep their case, because the route lookup compares them exactly. IPv6 addresses other than
// link-local and loopback are still in the list; the later steps filter them out. An interface
// left without addresses stays in with an empty list.
std::vector<NetworkUtility::Listed> NetworkUtility::listInterfaces() const
{
    std::vector<Listed> result;
    for (const NetworkInterfaceEntry& entry : interfaces_.list()) {
        if (entry.isLoopback)
            continue;
        Listed listed{entry.name, {}};
        for (const QHostAddress& address : entry.addresses)
            if (!address.isNull() && !address.isLinkLocal() && !address.isLoopback())
                listed.addresses.append(address.toString());
        result.push_back(std::move(listed));
    }
    return result;
}

QCoro::Task<std::optional<QString>> NetworkUtility::findBestLocalIp()
{
    const QStringList candidates = co_await getValidIpAddresses();
    if (candidates.isEmpty())
        co_return std::nullopt;
    co_return candidates.first();
}

// An exception is logged and ends the search, but candidates found before it are still returned;
// an empty list therefore means either no address or a failure.
QCoro::Task<QStringList> NetworkUtility::getValidIpAddresses()
{
    QStringList candidates;
    try {
        const std::vector<Listed> listed = listInterfaces();
        if (const auto primary = co_await routingPrimaryAddress(listed))
            candidates.append(*primary);
        // The default route's address usually turns up again here; appendOnce keeps its first
        // place and drops the repeat.
        for (const QString& address : rankedAddresses(listed))
            appendOnce(candidates, address);
        // The interface name no longer counts in this step: an address on a tunnel or container
        // interface that rankedAddresses skipped is accepted when there is nothing else.
        if (candidates.isEmpty()) {
            // IPv4 only: the server listens on IPv4 alone, and an IPv6 address would be offered
            // to browsers that find nothing there.
            for (const Listed& interface : listed)
                for (const QString& address : interface.addresses)
                    if (isIPv4(address) && !address.startsWith(QLatin1String("169.254."))
                        && !address.startsWith(QLatin1String("127.")))
                        appendOnce(candidates, address);
        }
    } catch (...) {
        logger_.severe(QStringLiteral("获取网络接口失败: ") + describeException(std::current_exception()));
    }
    co_return candidates;
}

// The list is taken by value so that it lives in the coroutine's own frame while the programs run.
// Each program has its own try block, so a failure of route still lets ip have its turn.
QCoro::Task<std::optional<QString>> NetworkUtility::routingPrimaryAddress(std::vector<Listed> listed)
{
    try {
        // BSD and macOS answer this; Linux' net-tools route does not, and falls through to ip.
        try {
            const QStringList arguments{QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")};
            const ProcessResult route = co_await processes_.run(QStringLiteral("route"), arguments);
            if (route.exitCode == 0) {
                static const QRegularExpression interfacePattern(QStringLiteral("interface:\\s*(\\S+)"));
                // Without a private address on the named interface the search goes on to ip
                // instead of ending here.
                if (const auto address = privateAddressOfMatch(listed, interfacePattern, route.standardOutput))
                    co_return address;
            }
        } catch (...) {
            logger_.fine(QStringLiteral("route unavailable: ") + describeException(std::current_exception()));
        }

        try {
            const QStringList arguments{QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("default")};
            const ProcessResult ip = co_await processes_.run(QStringLiteral("ip"), arguments);
            if (ip.exitCode == 0) {
                static const QRegularExpression srcPattern(QStringLiteral("src\\s+([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)"));
                static const QRegularExpression devPattern(QStringLiteral("dev\\s+(\\S+)"));
                const auto src = srcPattern.match(ip.standardOutput);
                if (src.hasMatch() && isValidLocalIP(src.captured(1))) {
                    logger_.info(QStringLiteral("Primary address from the default route's source: ") + src.captured(1));
                    co_return src.captured(1);
                }
                if (const auto address = privateAddressOfMatch(listed, devPattern, ip.standardOutput))
                    co_return address;
            }
        } catch (...) {
            logger_.fine(QStringLiteral("ip route unavailable: ") + describeException(std::current_exception()));
        }
    } catch (...) {
        logger_.fine(QStringLiteral("No primary address from the routing table: ")
                     + describeException(std::current_exception()));
    }
    co_return std::nullopt;
}

std::optional<QString> NetworkUtility::privateAddressOfMatch(const std::vector<Listed>& listed,
                                                             const QRegularExpression& namePattern,
                                                             const QString& output) const
{
    const auto match = namePattern.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    const QString name = match.captured(1);
    const auto address = privateAddressOf(listed, name);
    if (address)
        logger_.info(QStringLiteral("Primary address from the default route: %1 (%2)").arg(*address, name));
    return address;
}

// The loop goes on past a matching interface without a private address, since the list may hold
// more than one entry of the same name.
std::optional<QString> NetworkUtility::privateAddressOf(const std::vector<Listed>& listed, const QString& interfaceName)
{
    for (const Listed& interface : listed) {
        if (interface.name != interfaceName)
            continue;
        for (const QString& address : interface.addresses)
            if (isValidLocalIP(address))
                return address;
    }
    return std::nullopt;
}

// Within a tier the addresses keep the order of the interface list. Repeats are possible here and
// are removed by the caller.
QStringList NetworkUtility::rankedAddresses(const std::vector<Listed>& interfaces)
{
    QStringList wired;
    QStringList wireless;
    QStringList other;
    for (const Listed& interface : interfaces) {
        const QString name = interface.name.toLower();
        // Must come before the tiers: wwlan0 contains wlan and would otherwise count as wireless.
        if (skipped(name))
            continue;
        QStringList* tier = &other;
        if (name.startsWith(QLatin1String("eth"))
            || (name.startsWith(QLatin1String("en")) && !name.contains(QLatin1String("wifi"))))
            tier = &wired;
        else if (name.contains(QLatin1String("wifi")) || name.contains(QLatin1String("wlan"))
                 || name.startsWith(QLatin1String("wl")))
            tier = &wireless;
        for (const QString& address : interface.addresses)
            if (isValidLocalIP(address))
                tier->append(address);
    }
    return wired + wireless + other;
}

} // namespace tavlimo
