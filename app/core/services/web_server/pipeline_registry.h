#pragma once

#include "app/core/models/device_model.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavlimo {

// What the frame pipeline asks of the connection registry and, through it, of the device
// manager. A connection is the QObject of its socket, as the pipeline carries it; an object the
// registry does not know has no id, address or record there. WebSocketConnectionManager is the
// registry in the application.
class PipelineRegistry {
public:
    virtual ~PipelineRegistry() = default;

    virtual std::optional<QString> getConnectionId(QObject* connection) const = 0;
    virtual std::optional<QString> getConnectionIp(QObject* connection) const = 0;
    // Also counts as inbound activity for the liveness reaper.
    virtual std::optional<DeviceModel> getDeviceInfoByWebSocket(QObject* connection) = 0;
    virtual void markHeartbeatSeen(QObject* connection) = 0;
    virtual void registerDeviceConnection(const QString& deviceId, QObject* connection) = 0;
    virtual void updateDeviceMapping(const QString& connectionId, const QString& deviceId) = 0;
    // The device's connections in the fan-out, empty when it has none.
    virtual QList<QObject*> connectionsOf(const QString& deviceId) const = 0;
    virtual std::optional<DeviceModel> getDeviceInfo(const QString& deviceId) const = 0;
    virtual void updateDeviceInfo(const QString& deviceId, const DeviceModel& device) = 0;
    virtual DeviceModel updateDeviceInfoUntrustedDisplay(const QString& deviceId, const DeviceModel& reported) = 0;
    // The record of a device no connection was admitted for goes; admitted ones stay.
    virtual void forgetUnadmittedDevice(const QString& deviceId) = 0;
    virtual void disconnectWithReason(QObject* connection, const QString& reason) = 0;
    // Writes one text frame on the connection; raises when the socket refuses it.
    virtual void sendText(QObject* connection, const QString& frame) = 0;
};

} // namespace tavlimo
