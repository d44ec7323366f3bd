#pragma once

#include "app/core/services/web_server/http/http_response.h"
#include "app/core/services/web_server/websocket/incoming_buffer_guard.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"
#include "app/core/services/web_server/websocket/websocket_frame.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QTcpSocket>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

class ServerErrorHandler;
class WebSocketConnectionManager;

// How WebSocket connections enter the server: the origin gate and the admission caps before the
// upgrade, then the upgrade itself, registration under a connection id, frame delivery to the
// pipeline and the start of admission; and the closing of connections that admission gives up.
class WebSocketEntry : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Admission of a registered connection (the verification service).
        std::function<QCoro::Task<>(WebSocketConnection* channel, QString connectionId, std::optional<Json> deviceInfo)>
            requestVerification;
        // Every frame of a registered connection (the inbound pipeline).
        std::function<void(WebSocketConnection* channel, const WebSocketFrame& frame)> handleWebSocketMessage;
        // True while the verification service still holds a code request of the connection.
        std::function<bool(const QString& connectionId)> hasPendingCodeRequest;
        std::function<QString()> serverDeviceId;
    };

    WebSocketEntry(WebSocketConnectionManager& registry, ServerErrorHandler& errors, Clock& clock = Clock::system(),
        QObject* parent = nullptr);
    ~WebSocketEntry() override;

    Hooks hooks;

    // A refusal for an upgrade: 403 "Forbidden" when the origin gate turns it away, 503 when too
    // many connections wait for admission already (in all or from its address); else nullopt.
    std::optional<HttpResponse> checkUpgrade(const HttpRequest& request);
    // Answers an upgrade that checkUpgrade let through with 101 and takes its socket.
    void adoptUpgrade(QTcpSocket* socket, const HttpRequest& request);

    void handleRejectedConnections(const QStringList& connectionIds);

    // Percent-decoded once already; a twice-encoded object is decoded once more. Throws when the
    // text is not JSON either way; nullopt when it is JSON but not an object.
    static std::optional<Json> decodeDeviceInfoParam(const QString& text);
    // The "deviceInfo" of an upgrade URL, reduced to "id" and "attest" for attestation clients.
    static std::optional<Json> deviceInfoFromUrl(const QUrl& url, const Logger& logger);

    static constexpr Clock::Duration kPingInterval { 15000 };

private:
    QCoro::Task<> handleWebSocketUpgrade(WebSocketConnection* channel);
    void startPinging(WebSocketConnection* channel);

    WebSocketConnectionManager& registry_;
    ServerErrorHandler& errors_;
    Clock& clock_;
    Logger logger_ { QStringLiteral("WebServerService") };
    IncomingBufferGuard incomingBuffers_;
    std::map<WebSocketConnection*, std::unique_ptr<ClockTimer>> pingers_;
};

} // namespace tavlimo
