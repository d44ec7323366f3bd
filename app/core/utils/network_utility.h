#pragma once

#include "app/core/platform/network_interface_source.h"
#include "app/core/platform/process_runner.h"
#include "app/core/utils/logger.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <vector>

namespace tavlimo {

// Chooses the local IPv4 address under which browsers and other devices on the LAN reach
// this device: the default route's private address first, then private addresses of real
// interfaces (wired, wireless, the rest), then any IPv4 address that is neither loopback nor
// link-local. Only IPv4: that is where the server listens.
class NetworkUtility {
public:
    NetworkUtility(const NetworkInterfaceSource& interfaces, ProcessRunner& processes);

    static NetworkUtility& instance();

    QCoro::Task<std::optional<QString>> findBestLocalIp();
    // Ordered, without duplicates; never fails.
    QCoro::Task<QStringList> getValidIpAddresses();

    // Private IPv4 ranges, judged on the text alone; link-local, loopback and IPv6 are not.
    static bool isValidLocalIP(const QString& address);

private:
    struct Listed {
        QString name;
        QStringList addresses;
    };

    std::vector<Listed> listInterfaces() const;
    // `listed` is the interface list the caller already read; the route programs only name an
    // interface in it.
    QCoro::Task<std::optional<QString>> routingPrimaryAddress(std::vector<Listed> listed);
    static std::optional<QString> privateAddressOf(const std::vector<Listed>& listed, const QString& interfaceName);
    // The private address of the interface that the first capture of `namePattern` names.
    std::optional<QString> privateAddressOfMatch(const std::vector<Listed>& listed, const QRegularExpression& namePattern,
                                                 const QString& output) const;
    static QStringList rankedAddresses(const std::vector<Listed>& interfaces);

    const NetworkInterfaceSource& interfaces_;
    ProcessRunner& processes_;
    Logger logger_{QStringLiteral("NetworkUtility")};
};

} // namespace tavlimo
