#pragma once

#include "app/core/services/account/account_attestation.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"
#include "app/core/utils/one_shot.h"

#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

class WebSocketConnection;

class AccountAttestNegotiator;
class CryptoService;
class OrvantaAccountSession;

// The listening side of same-account attestation: one session per socket that the LAN server
// registered for it, keyed by a token. Once the socket's key exchange is complete it runs the
// listener's negotiator inside the connection's encrypted envelope and hands the result to the
// server. It also keeps the devices connected as attested inbound account peers and tells the
// account peer service when one comes or goes.
//
// It does not watch sockets: a session whose socket closed stays registered (sends to it are
// dropped) until its negotiator or the 20 s wait ends it and the server clears it.
class ServerAttestCoordinator {
public:
    static constexpr Clock::Duration kResultLimit = std::chrono::seconds(20);
    static constexpr Clock::Duration kNameLimit = std::chrono::seconds(3);

    struct Collaborators {
        OrvantaAccountSession& session;
        CryptoService& keys;
        // This server's device id, "unknown_server_device" while none is loaded.
        std::function<QString()> serverDeviceId;
        std::function<QCoro::Task<QString>()> systemDeviceName;
        Clock& clock;
    };

    explicit ServerAttestCoordinator(Collaborators collaborators);
    ~ServerAttestCoordinator();

    // The account session, this device's keys, the device manager's id and the system name.
    static ServerAttestCoordinator& instance();

    // None while signed out; the socket's own token when it has one.
    std::optional<int> registerSocket(const QString& claimedDeviceId, WebSocketConnection* socket);
    bool isAttestSocket(WebSocketConnection* socket) const;
    // After this device answered the socket's handshake: starts the attestation (at most once).
    void onChannelReadyForSocket(WebSocketConnection* socket, const QString& handshakeSenderId,
                                 const std::optional<QString>& peerEncryptionKey,
                                 const std::optional<QString>& peerSigningKey);
    // One decrypted attestation message of the socket; dropped without a running negotiation.
    void feedFromSocket(WebSocketConnection* socket, const Json& message);
    QCoro::Task<AttestResult> awaitResult(int token);
    void clear(int token);
    void clearBySocket(WebSocketConnection* socket);

    // Whether any registered session claims this device id (complete or not).
    bool hasPending(const QString& deviceId) const;

    void notifyInbound(const QString& deviceId);
    void notifyInboundDisconnected(const QString& deviceId);
    // Forgets the inbound account peers without telling anyone.
    void resetInbound();
    bool isInbound(const QString& deviceId) const { return inbound_.contains(deviceId); }

    std::function<void(const QString&)> onInboundConnected;
    std::function<void(const QString&)> onInboundDisconnected;

private:
    struct Session;

    QCoro::Task<> startNegotiation(std::shared_ptr<Session> session, QString peerSigningKey, QString ownSigningKey);
    QCoro::Task<DeviceIdentityClaim> resolveLocalIdentity();
    void sendEncrypted(const std::shared_ptr<Session>& session, const Json& message);
    std::shared_ptr<Session> sessionOf(WebSocketConnection* socket) const;

    Collaborators c_;
    std::map<int, std::shared_ptr<Session>> sessions_;
    std::map<WebSocketConnection*, int> tokensBySocket_;
    int tokenCounter_ = 0;
    QSet<QString> inbound_;
    Logger logger_{QStringLiteral("ServerAttestCoordinator")};
};

} // namespace tavlimo
