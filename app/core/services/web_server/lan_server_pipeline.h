#pragma once
#include "app/core/models/device_model.h"
#include "app/core/services/message_store_service.h"
#include "app/core/services/web_server/admission/account_peer_adoption.h"
#include "app/core/services/web_server/websocket/connection_allowance.h"
#include "app/core/services/web_server/admission/connection_verification_service.h"
#include "app/core/services/web_server/messaging/encrypted_envelope_handler.h"
#include "app/core/services/file_service/file_transfer_coordinator.h"
#include "app/core/services/web_server/lifecycle_manager_service.h"
#include "app/core/services/web_server/messaging/message_handler_service.h"
#include "app/core/services/web_server/messaging/outbound_message_sender.h"
#include "app/core/services/web_server/messaging/pipeline_connection_view.h"
#include "app/core/services/web_server/messaging/replay_cache.h"
#include "app/core/services/web_server/websocket/websocket_connection_manager.h"
#include "app/core/services/web_server/websocket/websocket_entry.h"

#include <QObject>

#include <memory>

namespace tavlimo {

class DiscoveryService;
class FileService;
class NetworkConnectivityService;
class NotificationService;
class VerificationDialogService;
class WebServerService;

// Plugs admission, the inbound frame pipeline, the envelope intake and the outbound sending into
// the server facade: it binds the pipeline's registry and connection views to the facade's
// connection registry and device manager, and sets the facade's hooks.
class LanServerPipeline : public QObject, public PipelineConnectionView {
    Q_OBJECT
public:
    struct Collaborators {
        WebServerService& server;
        DiscoveryService& discovery;
        PeerCrypto& crypto;
        AdmissionTrustStore& trustStore;
        AdmissionEnvironment& environment;
        VerificationDialogService& dialog;
        MessageStoreService& messageStore;
        // The file-transfer engine; without it file messages are dropped with a log line.
        FileService* files = nullptr;
        Clock& clock;
        // What the background-mode policy needs around it: the notifications it shows and the
        // network it follows; without both there is no policy. Lifecycle changes come from
        // `lifecycle` (none in a process without a host).
        NotificationService* notifications = nullptr;
        NetworkConnectivityService* connectivity = nullptr;
        AppBinding* lifecycle = nullptr;
    };

    explicit LanServerPipeline(Collaborators collaborators, QObject* parent = nullptr);
    ~LanServerPipeline() override;

    // The application's pipeline on the process-wide server, keys, trust store and message store.
    // Start-up creates it once, before the server takes its first connection.
    static LanServerPipeline& instance();

    ConnectionVerificationService& verification() { return verification_; }
    MessageHandlerService& pipeline() { return pipeline_; }
    OutboundMessageSender& sender() { return sender_; }
    EncryptedEnvelopeHandler& envelopes() { return envelopes_; }
    AccountPeerAdoption& accountPeers() { return accountPeers_; }
    const ReplayCache& replayCache() const { return replayCache_; }
    FileTransferCoordinator* fileCoordinator() { return fileCoordinator_.get(); }
    LifecycleManagerService* lifecycleManager() { return lifecycle_.get(); }

    // PipelineConnectionView
    QString ownDeviceId() const override;
    SealedPassage mayPassSealed(QObject* connection, const Json& innerType) const override;
    QString connectionIdOf(QObject* connection) const override;
    void markHeartbeatSeen(QObject* connection) override;
    void sendText(QObject* connection, const QString& frame) override;
    void sendUtf8Text(QObject* connection, const QByteArray& utf8) override;
    void publish(const Json& message) override;
    void feedAttestation(QObject* connection, const Json& message) override;
    bool takeRefusalReply(QObject* connection) override;
    bool hasDeviceInfo(const QString& deviceId) const override;
    QString deviceDisplayName(const QString& deviceId) const override;
    QList<QObject*> deviceConnections(const QString& deviceId) const override;
    QList<QObject*> allConnections() const override;
    QStringList knownDeviceIds() const override;

private:
    std::unique_ptr<FileTransferCoordinator> makeFileCoordinator(const Collaborators& c);
    std::unique_ptr<LifecycleManagerService> makeLifecycleManager(const Collaborators& c);
    void wire();
    // Every frame of a socket, with the log records it causes charged to its connection.
    void takeFrame(WebSocketConnection* channel, const WebSocketFrame& frame);
    void connectionClosed(WebSocketConnection* channel);
    void revertPeerKeysToPinned(const QString& deviceId);

    Logger logger_{QStringLiteral("MessageHandlerService")};
    WebServerService& server_;
    DiscoveryService& discovery_;
    Clock& clock_;
    PeerCrypto& crypto_;
    AdmissionTrustStore& trustStore_;
    AdmissionEnvironment& environment_;
    ConnectionAllowances allowances_;
    ConnectionVerificationService verification_;
    MessageHandlerService pipeline_;
    ReplayCache replayCache_;
    OutboundMessageSender sender_;
    std::unique_ptr<FileTransferCoordinator> fileCoordinator_;
    EncryptedEnvelopeHandler envelopes_;
    AccountPeerAdoption accountPeers_;
    std::unique_ptr<LifecycleManagerService> lifecycle_;
};

} // namespace tavlimo
