/*
 * Wires a messaging node to an account session, an attestation coordinator and a peer service, so
 * that two such nodes can find and connect to each other inside one test process. The constructor
 * only connects the parts; start() brings up the server, restores the sign-in and then starts the
 * peer service. LinkedAccountPeers runs two nodes on the same account and waits for connections in
 * both directions.
 */
#include "tests/support/account_peer_node.h"

#include "app/core/services/account/account_service.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "tests/support/loopback_server_environment.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>

namespace tavlimo::test {

AccountPeerNode::AccountPeerNode(int portBase, FakeAccountService& accountService, MemoryDnsSdNetwork& dnsNetwork,
                                 Clock& clock)
    : node(portBase, clock), service(accountService), dnsSd(dnsNetwork)
{
    OrvantaAccountSession::Environment environment;
    // The id is looked up through the node at the time of each call, so a value that changes after
    // construction is picked up.
    environment.deviceIdProvider = [this] { return node.devices->serverDeviceIdOrPlaceholder(); };
    environment.deviceNameProvider = [this]() -> QCoro::Task<QString> { co_return QString(node.environment.systemName); };
    environment.accountTrustRemover = [this](std::optional<QString> accountId) {
        return node.trustedDevices->removeAccountTrusts(std::move(accountId));
    };
    AccountService::bindDeviceKeys(environment, *node.keys);
    session = std::make_unique<OrvantaAccountSession>(
        service.config(), []() -> QCoro::Task<QString> { co_return QStringLiteral("en"); }, node.keychain,
        *node.preferences, clock, std::move(environment), OrvantaAccountSession::Options{});

    const auto systemName = [this]() -> QCoro::Task<QString> { co_return QString(node.environment.systemName); };
    attest = std::make_unique<ServerAttestCoordinator>(ServerAttestCoordinator::Collaborators{
        *session, *node.keys, [this] { return node.devices->serverDeviceIdOrPlaceholder(); }, systemName, clock});
    // The node keeps plain pointers to objects owned here, so the destructor has to take them
    // back.
    node.environment.coordinator = attest.get();
    node.environment.account = session.get();

    // Set before the connectivity service is created, so that it starts out with a network
    // present.
    connectivity.current = {ConnectivityKind::ethernet};
    network = std::make_unique<NetworkConnectivityService>(connectivity);
    settings = std::make_unique<SettingsService>(*node.preferences, SettingsService::LocaleSource::system(),
                                                 systemName);
    peers = std::make_unique<AccountPeerService>(AccountPeerService::Collaborators{
        *session, *settings, *node.keys, *node.trustedDevices, *node.server, node.lan->accountPeers(), *attest,
        *network, dnsSd, [this] { return node.devices->serverDeviceIdOrPlaceholder(); }, systemName, clock, {}});
}

AccountPeerNode::~AccountPeerNode()
{
    // The peer service goes first because it refers to the session, the coordinator and the
    // server. The session and coordinator are declared after `node` and so are destroyed before
    // it; without clearing the pointers, the node would be torn down with dangling ones.
    peers.reset();
    node.environment.coordinator = nullptr;
    node.environment.account = nullptr;
}

bool AccountPeerNode::start(const std::optional<QString>& email)
{
    if (!node.start())
        return false;
    QCoro::waitFor(network->initialize());
    // Without an email the node runs signed out.
    if (email) {
        service.leaveStoredSignIn(*email, node.keychain, *node.preferences);
        QCoro::waitFor(session->restoreSession());
    }
    // Comes last, so that the peer service starts with the server running and the account already
    // restored.
    peers->initialize();
    return true;
}

bool AccountPeerNode::connectedTo(const QString& deviceId) const
{
    // A device may have no entry or an empty one; both count as not connected.
    const auto* connections = node.server->connectionManager().getDeviceConnections(deviceId);
    return connections && !connections->isEmpty();
}

LinkedAccountPeers::LinkedAccountPeers(FakeAccountService& service, MemoryDnsSdNetwork& network, const QString& email,
                                       Clock& clock)
    : first(findFreePortBlock(10), service, network, clock), second(findFreePortBlock(10), service, network, clock),
      email_(email)
{
}

bool LinkedAccountPeers::link()
{
    // Stops at the first node that fails to start. The wait needs both servers to hold the other's
    // connection, since one side may register it earlier than the other.
    return first.start(email_) && second.start(email_) && waitUntil([this] {
               return dialer().connectedTo(listener().deviceId()) && listener().connectedTo(dialer().deviceId());
           });
}

} // namespace tavlimo::test
