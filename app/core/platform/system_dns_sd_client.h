#pragma once

#include "app/core/platform/dns_sd_client.h"
#include "app/core/utils/clock.h"

namespace tavlimo {

// DNS-SD through the dns_sd.h API: Avahi's compatibility library here, the native one on macOS.
// Each operation's socket is watched on the event loop. Avahi reports an instance once per
// interface, so a browse reports it found with its first interface and lost with its last. The
// compatibility library has no address lookup of its own: a resolved host name is turned into an
// IPv4 address by an A-record query on any interface: an interface that carries only IPv6 (one
// end of a veth pair, a link-local-only NIC) never answers it. The name is kept when no address
// comes. A resolution that gets no answer in time counts as failed.
class SystemDnsSdClient final : public DnsSdClient {
public:
    static constexpr Clock::Duration kResolveLimit = std::chrono::seconds(5);
    static constexpr Clock::Duration kAddressLimit = std::chrono::seconds(3);

    explicit SystemDnsSdClient(Clock& clock);

    std::unique_ptr<DnsSdRegistration> createRegistration(const QString& name, const QString& type, int port,
                                                          const DnsSdTxt& txt) override;
    std::unique_ptr<DnsSdBrowser> createBrowser(const QString& type) override;

private:
    Clock& clock_;
};

} // namespace tavlimo
