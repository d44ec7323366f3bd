#pragma once

#include "app/core/services/peer/peer_channel.h"
#include "app/core/services/peer/peer_models.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tavlimo {

class AccountPeerAdoption;
class CryptoService;
class OrvantaAccountSession;
class PeerSession;
class TrustedDeviceService;
class WebServerService;

// The first 16 characters of the trimmed signing-key text: what a DNS-SD record announces as
// "dpk" and what the dialler compares with the key the peer presents.
QString dpkFingerprintOf(const QString& signingKey);
// False when nothing was announced.
bool dpkMatchesAnnouncement(const std::optional<QString>& announced, const QString& presented);

// Why a dial failed; the message is the failure reason.
class PeerLinkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Dials another device of the account that discovery found: opens a WebSocket to its LAN
// server, exchanges keys bound to the signing keys, runs the attestation as the dialler inside
// the encrypted channel and, once attested, hands the socket to this device's own LAN server as
// an authorised connection. Afterwards it keeps the link alive with encrypted heartbeats.
class PeerSocketClient {
public:
    static constexpr Clock::Duration kReadyLimit = std::chrono::seconds(20);

    struct Collaborators {
        OrvantaAccountSession& session;
        QString ownId;
        QString ownName;
        CryptoService& keys;
        TrustedDeviceService& trust;
        AccountPeerAdoption& server;
        // Tells the links' heartbeat clocks that the application came back to the foreground.
        WebServerService& foreground;
        Clock& clock;
    };

    explicit PeerSocketClient(Collaborators collaborators);

    // The channel once the peer is attested and handed over; raises PeerLinkError (or
    // std::logic_error for an endpoint without host or port) otherwise.
    QCoro::Task<std::shared_ptr<PeerChannel>> connect(PeerEndpoint endpoint);
    // Ends every dial still before its hand-over: each raises "disposed" and closes its socket.
    void abortDials();

private:
    Collaborators c_;
    std::vector<std::weak_ptr<PeerSession>> dialling_;
    Logger logger_{QStringLiteral("PeerSocketClient")};
};

// What the account peer service dials through.
class LanWebSocketTransport {
public:
    explicit LanWebSocketTransport(std::unique_ptr<PeerSocketClient> client) : client_(std::move(client)) {}

    QCoro::Task<std::shared_ptr<PeerChannel>> connect(PeerEndpoint endpoint) { return client_->connect(std::move(endpoint)); }
    void abortDials() { client_->abortDials(); }

private:
    std::unique_ptr<PeerSocketClient> client_;
};

} // namespace tavlimo
