#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace tavlimo::test {

// A network namespace of the test's own for the calling thread: the thread that runs Qt's event
// loop, and so every socket, interface listing and program (`ip`, `route`) that the test and the
// code under test make or start. It has loopback and what the test adds; nothing routes out of
// it. The thread goes back to the namespace it came from when this ends. Needs root.
class PrivateNetwork {
public:
    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // Why there is no private network here (not root, no network namespaces); none when there is.
    const std::optional<std::string>& whyUnavailable() const { return unavailable_; }

    // An up interface `name` (one end of a veth pair, whose other end is up without an address)
    // holding `addresses` ("192.0.2.7/24", "fd00::2/64").
    bool addInterface(const QString& name, const QStringList& addresses = {});
    bool addAddress(const QString& interfaceName, const QString& address);

private:
    bool ip(const QStringList& arguments);

    int home_ = -1;
    std::optional<std::string> unavailable_;
};

} // namespace tavlimo::test
