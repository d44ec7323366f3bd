/*
 * Joins the server, the verification service and the message pipeline by filling in their
 * callbacks, so that none has to call another directly. Sockets, frames and clean-up requests flow
 * out of the server, while rejections, device registrations and key lookups flow back from
 * verification. The callbacks capture the services by reference, so each service must outlive the
 * callbacks that use it.
 */
#include "app/core/services/web_server/admission_wiring.h"

#include "app/core/services/web_server/connection_verification_service.h"
#include "app/core/services/web_server/message_handler_service.h"
#include "app/core/services/web_server/presented_keys.h"
#include "app/core/services/web_server/websocket_connection_manager.h"
#include "app/core/services/web_server_service.h"

namespace tavlimo {

namespace {

// Gives a missing key one form, the empty optional, so verification need not also test for empty
// text.
std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

void AdmissionWiring::connect(
    WebServerService& server, ConnectionVerificationService& verification, MessageHandlerService& pipeline)
{
    auto& hooks = server.hooks();
    // The address is passed as a lookup function, not as a value, so the verification service
    // decides when to read it.
    hooks.onConnectionAdmitted
        = [&server, &verification](QWebSocket* channel, QString connectionId, std::optional<Json> deviceInfo) {
              return verification.requestVerification(
                  channel, std::move(connectionId), [&server](QWebSocket* c) { return server.getConnectionIp(c); },
                  std::move(deviceInfo));
          };
    // Binary frames are passed on as raw bytes; the others are decoded from UTF-8 first.
    hooks.onFrame = [&pipeline](QWebSocket* channel, const WebSocketFrame& frame) {
        if (frame.binary)
            pipeline.handleBinaryFrame(channel, frame.data);
        else
            pipeline.handleTextFrame(channel, QString::fromUtf8(frame.data));
    };
    hooks.cleanupVerificationForConnection
        = [&verification](const QString& id) { verification.cleanupVerificationForConnection(id); };
    hooks.hasPendingCodeRequest
        = [&verification](const QString& id) { return verification.hasVerificationRequest(id); };
    hooks.disposeVerification = [&verification] { verification.dispose(); };
    hooks.disposeMessageHandler = [&pipeline] { pipeline.dispose(); };

    verification.onConnectionsRejected = [&server](const QStringList& ids) { server.handleRejectedConnections(ids); };
    verification.deviceConnectionRegistrar = [&server](QWebSocket* channel, const QString& deviceId) {
        server.connectionManager().registerDeviceConnection(deviceId, channel);
    };
    verification.presentedEncryptionKeyLookup
        = [](QWebSocket* channel) { return nonEmpty(presented_keys::encryptionKeyOf(channel)); };
    verification.presentedSigningKeyLookup
        = [](QWebSocket* channel) { return nonEmpty(presented_keys::signingKeyOf(channel)); };
    // Compares the socket's present id with the one the caller remembers. If the socket is now
    // registered as "c2", a check for "c1" answers false.
    verification.isConnectionCurrent = [&server](QWebSocket* channel, const QString& connectionId) {
        return server.connectionManager().getConnectionId(channel) == connectionId;
    };
}

} // namespace tavlimo
