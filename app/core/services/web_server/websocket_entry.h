#pragma once

#include "app/core/services/web_server/http_response.h"
#include "app/core/services/web_server/incoming_buffer_guard.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavlimo {

class ServerErrorHandler;
class WebSocketConnectionManager;

// One inbound WebSocket frame, as it arrived.
struct WebSocketFrame {
    bool binary = false;
    QByteArray data; // UTF-8 text for text frames
};

// How WebSocket connections enter the server: the origin gate and the admission caps before the
// upgrade, then the upgrade itself, registration under a connection id, frame delivery to the
// pipeline and the start of admission; and the closing of connections that admission gives up.
class WebSocketEntry : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Admission of a registered connection (the verification service).
        std::function<QCoro::Task<>(QWebSocket* channel, QString connectionId, std::optional<Json> deviceInfo)>
            requestVerification;
        // Every frame of a registered connection (the inbound pipeline).
        std::function<void(QWebSocket* channel, const WebSocketFrame& frame)> handleWebSocketMessage;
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
    // Takes the socket of an accepted upgrade; its handshake is still in the read buffer.
    void adoptUpgrade(QTcpSocket* socket);

    void handleRejectedConnections(const QStringList& connectionIds);

    // Percent-decoded once already; a twice-encoded object is decoded once more. Throws when the
    // text is not JSON either way; nullopt when it is JSON but not an object.
    static std::optional<Json> decodeDeviceInfoParam(const QString& text);
    // The "deviceInfo" of an upgrade URL, reduced to "id" and "attest" for attestation clients.
    static std::optional<Json> deviceInfoFromUrl(const QUrl& url, const Logger& logger);

    static constexpr Clock::Duration kPingInterval { 15000 };

private:
    QCoro::Task<> handleWebSocketUpgrade(QWebSocket* channel, QTcpSocket* transport);
    void startPinging(QWebSocket* channel);
    // The TCP socket an accepted upgrade came on, taken from those handed over.
    QTcpSocket* takeTransportOf(QWebSocket* channel);
    void forgetFailedUpgrades();

    WebSocketConnectionManager& registry_;
    ServerErrorHandler& errors_;
    Clock& clock_;
    Logger logger_ { QStringLiteral("WebServerService") };
    QWebSocketServer server_;
    IncomingBufferGuard incomingBuffers_;
    // Upgraded sockets whose WebSocket has not come out of the server yet.
    QList<QPointer<QTcpSocket>> upgrading_;
    std::map<QWebSocket*, std::unique_ptr<ClockTimer>> pingers_;
};

} // namespace tavlimo
