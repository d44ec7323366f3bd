#pragma once

// A small LAN server for admission tests: a WebSocket server on 127.0.0.1 whose connections are
// numbered, admitted by the real ConnectionAdmission (its codes kept by the real
// ConnectionVerificationService) through the real MessageHandlerService, with an in-memory
// registry and device map in the registry's role.
// Clients talk to it only over the wire.

#include "app/core/services/verification_dialog_service.h"
#include "app/core/services/web_server/websocket/connection_allowance.h"
#include "app/core/services/web_server/admission/connection_verification_service.h"
#include "app/core/services/web_server/messaging/message_handler_service.h"
#include "app/core/models/device_model.h"
#include "app/core/services/web_server/pipeline_registry.h"
#include "tests/support/admission_fakes.h"
#include "tests/support/websocket_test_server.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <vector>

namespace tavlimo::test {

// It is the pipeline's registry itself, over the same seam the application's connection registry
// implements.
class AdmissionTestServer : public QObject, public PipelineRegistry {
    Q_OBJECT
public:
    explicit AdmissionTestServer(Clock& clock);
    ~AdmissionTestServer() override;

    QUrl url(const std::optional<Json>& deviceInfo = std::nullopt) const;
    // Connections admitted so far, in order (ids stay listed after they end).
    const QStringList& connectionIds() const { return connectionIdsInOrder_; }
    QStringList liveConnectionIds() const;
    QStringList cancelledTransfersFor() const { return cancelledTransfers_; }
    QList<Json> publishedDevices() const { return published_; }
    // The admission of the live connection with this id (a blank one once it ended).
    std::shared_ptr<ConnectionAdmission> admissionOf(const QString& connectionId) const;
    // Waits until every frame the test clients sent has been through the pipeline.
    bool waitUntilFramesHandled() const;

    // The connection registry's operations.
    std::optional<QString> getConnectionId(QObject* connection) const override;
    std::optional<QString> getConnectionIp(QObject* connection) const override;
    std::optional<DeviceModel> getDeviceInfoByWebSocket(QObject* connection) override;
    void markHeartbeatSeen(QObject* connection) override;
    void registerDeviceConnection(const QString& deviceId, QObject* connection) override;
    void updateDeviceMapping(const QString& connectionId, const QString& deviceId) override;
    const QList<QObject*>* getDeviceConnections(const QString& deviceId) const;
    QList<QObject*> connectionsOf(const QString& deviceId) const override;
    int deviceConnectionCount(const QString& deviceId) const;
    std::optional<DeviceModel> getDeviceInfo(const QString& deviceId) const override;
    void updateDeviceInfo(const QString& deviceId, const DeviceModel& device) override;
    DeviceModel updateDeviceInfoUntrustedDisplay(const QString& deviceId, const DeviceModel& reported) override;
    void forgetUnadmittedDevice(const QString& deviceId) override;
    void disconnectWithReason(QObject* connection, const QString& reason) override;
    void sendText(QObject* connection, const QString& frame) override;
    bool send(WebSocketConnection* channel, const QByteArray& frame);

    Clock& clock;
    FakeAdmissionCrypto crypto;
    FakeAdmissionTrustStore trust { crypto };
    FakeAdmissionEnvironment environment;
    VerificationDialogService dialog;
    ConnectionAllowances allowances { clock };
    ConnectionVerificationService verification;
    MessageHandlerService pipeline;
    QStringList heartbeats;

private:
    void onNewConnection(WebSocketConnection* socket);
    void handleDisconnection(WebSocketConnection* channel);
    void rejectConnections(const QStringList& ids);

    WebSocketTestServer server_;
    QHash<QObject*, QString> connectionIds_;
    QHash<QObject*, QString> addresses_;
    QHash<QString, QString> connectionDevices_;
    QHash<QString, QList<QObject*>> deviceConnections_;
    std::vector<std::pair<QString, DeviceModel>> devices_;
    QStringList connectionIdsInOrder_;
    QStringList cancelledTransfers_;
    QList<Json> published_;
    std::vector<std::unique_ptr<ClockTimer>> closeTimers_;
    int sequence_ = 0;
    int framesHandled_ = 0;
};

} // namespace tavlimo::test
