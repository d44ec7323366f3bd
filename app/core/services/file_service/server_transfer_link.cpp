/*
 * Passes the transfer engine's calls straight to the LAN server and returns its answers unchanged,
 * adding no checks, queue or state. In the other direction the constructor ties the server's
 * message signal to the link's own, so inbound messages are re-emitted without a slot in between.
 */
#include "app/core/services/file_service/server_transfer_link.h"

#include "app/core/services/web_server_service.h"

namespace tavlimo {

ServerTransferLink::ServerTransferLink(WebServerService& server, QObject* parent) : TransferLink(parent), server_(server)
{
    connect(&server_, &WebServerService::messages, this, &TransferLink::inboundMessage);
}

QString ServerTransferLink::ownDeviceId() const
{
    return server_.getDeviceId();
}

bool ServerTransferLink::sendToDevice(const QString& deviceId, const Json& message)
{
    return server_.sendToDevice(deviceId, message);
}

QStringList ServerTransferLink::presentedEncryptionKeysForDevice(const QString& deviceId) const
{
    return server_.presentedEncryptionKeysForDevice(deviceId);
}

bool ServerTransferLink::sendRawStringToDevice(const QString& deviceId, const QString& presentedKey,
                                               const QByteArray& frame)
{
    return server_.sendRawStringToDevice(deviceId, presentedKey, frame);
}

} // namespace tavlimo
