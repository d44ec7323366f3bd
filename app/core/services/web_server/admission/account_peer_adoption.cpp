/*
 * Turns a socket that this device dialled itself into an admitted connection. Attaching registers
 * the socket, records its attested keys, authorises it for the peer and publishes the device. From
 * then on its text and binary frames enter the message pipeline, and its end goes through the
 * connection manager's disconnection handling. The connection id from the registration is what the
 * mapping and authorisation steps work with, so registration comes first.
 */
#include "app/core/services/web_server/admission/account_peer_adoption.h"

#include "app/core/models/device_model.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/web_server/messaging/message_handler_service.h"
#include "app/core/services/web_server/admission/presented_keys.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "app/core/utils/iso_time.h"

namespace tavlimo {

AccountPeerAdoption::AccountPeerAdoption(Collaborators collaborators) : c_(std::move(collaborators)) {}

void AccountPeerAdoption::attachAccountPeer(WebSocketConnection* channel, const QString& peerDeviceId, const QString& deviceType,
                                            bool nameFromAttestation, const QString& peerAddress,
                                            const QString& displayName, const QString& encryptionPublicKey,
                                            const QString& signingPublicKey)
{
    const QString connectionId = c_.connections.registerOutboundConnection(channel, peerAddress);
    // The keys the attestation proved are the only ones this socket's traffic may use.
    presented_keys::set(channel, encryptionPublicKey, signingPublicKey);
    c_.connections.updateDeviceMapping(connectionId, peerDeviceId);
    // Comes after registration because an admission honours an authorised id just while the
    // registry knows the connection.
    c_.pipeline.admissionOf(channel)->markConnectionAuthorized(connectionId, peerDeviceId, QStringLiteral("outbound_account_peer"));

    // Read before updateDeviceInfo replaces the record below; the nickname kept there has to carry
    // over into the new one.
    const std::optional<DeviceModel> existing = c_.connections.getDeviceInfo(peerDeviceId);
    QString name = displayName;
    QString type = deviceType;
    // An attested name wins over what is stored. Otherwise a validated record keeps its name and
    // type: a display name "B" without attestation does not replace a validated "A".
    if (!nameFromAttestation && existing && existing->isValidated()) {
        name = existing->name();
        type = existing->deviceType();
    }
    const DeviceModel record(peerDeviceId, name, type, peerAddress, 0, peerAddress,
                             existing ? existing->nickname() : std::nullopt, false, true, true, c_.clock.now(), true,
                             c_.clock);
    c_.connections.updateDeviceInfo(peerDeviceId, record);
    c_.connections.registerDeviceConnection(peerDeviceId, channel);

    Json published = record.toJson();
    published["isConnected"] = true;
    published["isValidated"] = true;
    published["accountVerified"] = true;
    published["lastSeen"] = json::toStd(iso_time::formatLocal(c_.clock.now()));
    c_.discovery.addDevice(published);
    logger_.info(QStringLiteral("已收编同账号对端连接: %1 (%2)").arg(peerDeviceId, connectionId));
}

void AccountPeerAdoption::routePeerMessage(WebSocketConnection* channel, const WebSocketFrame& frame)
{
    // The pipeline has separate entries for the two kinds of frame, and the flag set by the reader
    // of the link is what tells them apart.
    if (frame.binary)
        c_.pipeline.handleBinaryFrame(channel, frame.data);
    else
        c_.pipeline.handleTextFrame(channel, frame.data);
}

void AccountPeerAdoption::detachAccountPeer(WebSocketConnection* channel)
{
    c_.connections.handleDisconnection(channel);
}

} // namespace tavlimo
