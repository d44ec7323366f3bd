#pragma once

// One desktop of the user's for same-account tests: a complete messaging device (the real LAN
// server, admission and pipeline on 127.0.0.1) with its account session bound to its own keys,
// the real attestation coordinator behind admission, and the real account peer service over an
// in-memory DNS-SD network shared with the other nodes and an in-memory connectivity source.

#include "app/core/platform/connectivity_source.h"
#include "app/core/services/account/account_peer_service.h"
#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/network_connectivity_service.h"
#include "app/core/services/peer/server_attest_coordinator.h"
#include "app/core/services/settings_service.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/memory_dns_sd.h"
#include "tests/support/messaging_node.h"

#include <memory>

namespace tavlimo::test {

class AccountPeerNode {
public:
    AccountPeerNode(int portBase, FakeAccountService& service, test::MemoryDnsSdNetwork& network,
                    Clock& clock = Clock::system());
    ~AccountPeerNode();

    // Starts the server and the peer service; with `email`, first restores a stored sign-in of it.
    bool start(const std::optional<QString>& email);
    QString deviceId() const { return node.deviceId(); }
    // Whether the LAN server holds a live connection of that device.
    bool connectedTo(const QString& deviceId) const;

    MessagingNode node;
    FakeAccountService& service;
    std::unique_ptr<OrvantaAccountSession> session;
    std::unique_ptr<ServerAttestCoordinator> attest;
    MemoryConnectivitySource connectivity;
    std::unique_ptr<NetworkConnectivityService> network;
    std::unique_ptr<SettingsService> settings;
    MemoryDnsSdClient dnsSd;
    std::unique_ptr<AccountPeerService> peers;
};

// Two devices of one account that found each other: the one with the smaller id dialled the other.
class LinkedAccountPeers {
public:
    LinkedAccountPeers(FakeAccountService& service, MemoryDnsSdNetwork& network, const QString& email,
                       Clock& clock = Clock::system());

    // Starts both and waits until each holds the other.
    bool link();
    AccountPeerNode& dialer() { return first.deviceId() < second.deviceId() ? first : second; }
    AccountPeerNode& listener() { return first.deviceId() < second.deviceId() ? second : first; }

    AccountPeerNode first;
    AccountPeerNode second;

private:
    QString email_;
};

} // namespace tavlimo::test
