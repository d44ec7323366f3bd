#pragma once
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/services/web_server/websocket/websocket_frame.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QString>

namespace tavlimo {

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
        MessageHandlerService& pipeline;
        DiscoveryService& discovery;
        Clock& clock;
    };

    explicit AccountPeerAdoption(Collaborators collaborators);

    void attachAccountPeer(WebSocketConnection* channel, const QString& peerDeviceId, const QString& deviceType,
                           bool nameFromAttestation, const QString& peerAddress, const QString& displayName,
                           const QString& encryptionPublicKey, const QString& signingPublicKey);
    // One message of an adopted socket, as the peer link read it (bytes shared, not copied).
    void routePeerMessage(WebSocketConnection* channel, const WebSocketFrame& frame);
    void detachAccountPeer(WebSocketConnection* channel);

private:
    Logger logger_{QStringLiteral("WebServerService")};
    Collaborators c_;
};

} // namespace tavlimo
