/*
 * Moves the calling thread into a new network namespace for the object's lifetime and configures
 * it by running the `ip` program. `home_` holds the old namespace and, after construction, also
 * tells whether the move took place: at -1, ip() refuses to run and the destructor does nothing.
 * Failures are kept as text instead of being thrown. The object has to be destroyed on the thread
 * that created it, since unshare() and setns() move just their caller.
 */
#include "tests/support/private_network.h"

#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace tavlimo::test {

PrivateNetwork::PrivateNetwork()
{
    if (geteuid() != 0) {
        unavailable_ = "a private network namespace needs root";
        return;
    }
    // The thread's own namespace, not the process's: only this thread moves.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
        unavailable_ = std::string("cannot keep the current network namespace: ") + std::strerror(errno);
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        // The error text is built before close(), which could change errno.
        unavailable_ = std::string("no network namespace: ") + std::strerror(errno);
        close(home_);
        home_ = -1;
        return;
    }
    // Loopback is down in a new namespace. If this fails, `home_` stays set, so the destructor
    // still takes the thread back.
    if (!ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}))
        unavailable_ = "the private network's loopback does not come up";
}

PrivateNetwork::~PrivateNetwork()
{
    if (home_ < 0)
        return;
    // The namespace goes with its last user; its interfaces go with it.
    setns(home_, CLONE_NEWNET);
    close(home_);
}

// The peer's name is one letter longer, "lan0" giving "lan0p". Linux allows 15 characters, so
// `name` can have at most 14. A failure part way leaves what was already added in place.
bool PrivateNetwork::addInterface(const QString& name, const QStringList& addresses)
{
    const QString peer = name + QStringLiteral("p");
    if (!ip({QStringLiteral("link"), QStringLiteral("add"), name, QStringLiteral("type"), QStringLiteral("veth"),
             QStringLiteral("peer"), QStringLiteral("name"), peer}))
        return false;
    for (const QString& address : addresses)
        if (!addAddress(name, address))
            return false;
    // A veth end has a carrier only while its other end is up as well, so both are raised.
    return ip({QStringLiteral("link"), QStringLiteral("set"), peer, QStringLiteral("up")})
           && ip({QStringLiteral("link"), QStringLiteral("set"), name, QStringLiteral("up")});
}

bool PrivateNetwork::addAddress(const QString& interfaceName, const QString& address)
{
    QStringList arguments{QStringLiteral("addr"), QStringLiteral("add"), address, QStringLiteral("dev"), interfaceName};
    // An IPv6 address is usable at once, without duplicate detection.
    if (address.contains(QLatin1Char(':')))
        arguments << QStringLiteral("nodad");
    return ip(arguments);
}

bool PrivateNetwork::ip(const QStringList& arguments)
{
    // Without this check, a failed set-up would let the commands change the machine's real
    // network. The child process inherits the namespace of the thread that starts it.
    if (home_ < 0)
        return false;
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace tavlimo::test
