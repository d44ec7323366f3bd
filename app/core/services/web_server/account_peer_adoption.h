#pragma once
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QString>
#include <QVariant>
#include <QWebSocket>

namespace tavlimo {

class ConnectionVerificationService;
class DiscoveryService;
class MessageHandlerService;
class WebSocketConnectionManager;

// Adopts the outbound sockets that the account peer service dialled to the user's other
// signed-in devices: once attached, a socket is an authorised connection of this server whose
// frames go through the same pipeline and whose replies leave through the same sending.
class AccountPeerAdoption {
public:
    struct Collaborators {
        WebSocketConnectionManager& connections;
        ConnectionVerificationService& verification;
        MessageHandlerService& pipeline;
        DiscoveryService& discovery;
        Clock& clock;
    };

    explicit AccountPeerAdoption(Collaborators collaborators);

    void attachAccountPeer(QWebSocket* channel, const QString& peerDeviceId, const QString& deviceType,
                           bool nameFromAttestation, const QString& peerAddress, const QString& displayName,
                           const QString& encryptionPublicKey, const QString& signingPublicKey);
    // One frame of an adopted socket: text as QString, binary as QByteArray.
    void routePeerMessage(QWebSocket* channel, const QVariant& frame);
    void detachAccountPeer(QWebSocket* channel);

private:
    Logger logger_{QStringLiteral("WebServerService")};
    Collaborators c_;
};

} // namespace tavlimo
