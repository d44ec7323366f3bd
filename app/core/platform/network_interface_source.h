#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

#include <vector>

namespace tavlimo {

struct NetworkInterfaceEntry {
    QString name;
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    bool isUp = true;
    bool isRunning = true;
    bool isLoopback = false;
    QList<QHostAddress> addresses; // both families, in the order the system lists them
};

// The machine's network interfaces, as the system lists them.
class NetworkInterfaceSource {
public:
    virtual ~NetworkInterfaceSource() = default;
    // Throws std::runtime_error when the interfaces cannot be listed.
    virtual std::vector<NetworkInterfaceEntry> list() const = 0;

    static NetworkInterfaceSource& system();
};

class QtNetworkInterfaceSource final : public NetworkInterfaceSource {
public:
    std::vector<NetworkInterfaceEntry> list() const override;
};

// For tests: a fixed list; `failing` makes every listing throw.
class MemoryNetworkInterfaceSource final : public NetworkInterfaceSource {
public:
    std::vector<NetworkInterfaceEntry> list() const override;

    // An up, running interface with the given addresses (texts).
    NetworkInterfaceEntry& add(const QString& name, const QStringList& addresses,
                               QNetworkInterface::InterfaceType type = QNetworkInterface::Ethernet);

    std::vector<NetworkInterfaceEntry> entries;
    bool failing = false;
    mutable int listings = 0;
};

} // namespace tavlimo
