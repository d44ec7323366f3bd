/*
 * Copies the system's network interfaces from Qt into plain entries, or serves entries made by
 * hand in tests. The Qt source takes an empty list as a failure, so its caller gets either at
 * least one entry or an exception.
 */
#include "app/core/platform/network_interface_source.h"

#include <stdexcept>

namespace tavlimo {

NetworkInterfaceSource& NetworkInterfaceSource::system()
{
    // Built on the first call and shared by all callers until the program ends; the caller does
    // not own it.
    static QtNetworkInterfaceSource source;
    return source;
}

std::vector<NetworkInterfaceEntry> QtNetworkInterfaceSource::list() const
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // Linux always lists its loopback interface. Qt answers an empty list when it could not ask
    // the kernel at all (no descriptor left for the netlink socket): that is no lost network.
    if (interfaces.isEmpty())
        throw std::runtime_error("the network interfaces could not be listed");
    std::vector<NetworkInterfaceEntry> result;
    for (const QNetworkInterface& interface : interfaces) {
        NetworkInterfaceEntry entry;
        entry.name = interface.name();
        entry.type = interface.type();
        const auto flags = interface.flags();
        entry.isUp = flags.testFlag(QNetworkInterface::IsUp);
        entry.isRunning = flags.testFlag(QNetworkInterface::IsRunning);
        entry.isLoopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        // Only the address itself is kept; netmask and broadcast are dropped.
        for (const QNetworkAddressEntry& address : interface.addressEntries())
            entry.addresses.append(address.ip());
        result.push_back(std::move(entry));
    }
    return result;
}

std::vector<NetworkInterfaceEntry> MemoryNetworkInterfaceSource::list() const
{
    // Counted before the failure check, so listings that throw are included.
    ++listings;
    if (failing)
        throw std::runtime_error("interface listing failed");
    return entries;
}

NetworkInterfaceEntry& MemoryNetworkInterfaceSource::add(const QString& name, const QStringList& addresses,
                                                         QNetworkInterface::InterfaceType type)
{
    NetworkInterfaceEntry entry;
    entry.name = name;
    entry.type = type;
    // Derived from the type so the two agree; isUp and isRunning keep their default of true.
    entry.isLoopback = type == QNetworkInterface::Loopback;
    for (const QString& text : addresses)
        entry.addresses.append(QHostAddress(text));
    entries.push_back(std::move(entry));
    // The reference points into the vector, so a later add may move the entries and leave it
    // dangling. Adjust the entry before adding the next one.
    return entries.back();
}

} // namespace tavlimo
