/*
 * Adapts calls that name a connection as a plain QObject to a registry that works with
 * WebSocketConnection pointers. Each such call goes through one cast, whose result decides what
 * reaches the registry; calls that name only ids pass straight on. The adapter holds no state
 * besides the registry reference, so one call's effect shows in the next only through that
 * registry.
 */
#pragma once

#include "app/core/services/web_server/messaging/pipeline_registry.h"

#include "app/core/services/web_server/websocket/websocket_connection.h"

namespace tavlimo {

// Binds the pipeline to a connection registry with WebSocketConnectionManager's operation names,
// whose connections are WebSocketConnection channels (the application instantiates it with
// WebSocketConnectionManager). Frames go out through the registry, within the connection's send
// bound.
template <typename Registry> class ForwardingPipelineRegistry final : public PipelineRegistry {
public:
    // The registry is borrowed, not owned, and has to outlive this object.
    explicit ForwardingPipelineRegistry(Registry& registry)
        : registry_(registry)
    {
    }

    std::optional<QString> getConnectionId(QObject* connection) const override
    {
        // Lookups hand on the cast result unchecked, null included, so the registry's lookups have
        // to accept a null connection.
        return registry_.getConnectionId(channel(connection));
    }
    std::optional<QString> getConnectionIp(QObject* connection) const override
    {
        return registry_.getConnectionIp(channel(connection));
    }
    std::optional<DeviceModel> getDeviceInfoByWebSocket(QObject* connection) override
    {
        return registry_.getDeviceInfoByWebSocket(channel(connection));
    }
    void markHeartbeatSeen(QObject* connection) override { registry_.markHeartbeatSeen(channel(connection)); }
    void registerDeviceConnection(const QString& deviceId, QObject* connection) override
    {
        // Calls that act on a socket stop here when the cast gives null, so no null is registered
        // under a device id.
        if (auto* socket = channel(connection))
            registry_.registerDeviceConnection(deviceId, socket);
    }
    void updateDeviceMapping(const QString& connectionId, const QString& deviceId) override
    {
        registry_.updateDeviceMapping(connectionId, deviceId);
    }
    QList<QObject*> getDeviceConnections(const QString& deviceId) const override
    {
        // A null list from the registry becomes an empty result. Elements are copied one by one
        // because a QList of WebSocketConnection pointers does not convert to a QList of QObject
        // pointers.
        QList<QObject*> out;
        if (const auto* list = registry_.getDeviceConnections(deviceId))
            for (auto* socket : *list)
                out << socket;
        return out;
    }
    std::optional<DeviceModel> getDeviceInfo(const QString& deviceId) const override
    {
        return registry_.getDeviceInfo(deviceId);
    }
    void updateDeviceInfo(const QString& deviceId, const DeviceModel& device) override
    {
        registry_.updateDeviceInfo(deviceId, device);
    }
    DeviceModel updateDeviceInfoUntrustedDisplay(const QString& deviceId, const DeviceModel& reported) override
    {
        return registry_.updateDeviceInfoUntrustedDisplay(deviceId, reported);
    }
    void forgetUnadmittedDevice(const QString& deviceId) override { registry_.forgetUnadmittedDevice(deviceId); }
    void disconnectWithReason(QObject* connection, const QString& reason) override
    {
        if (auto* socket = channel(connection))
            registry_.disconnectWithReason(socket, reason);
    }
    void sendText(QObject* connection, const QString& frame) override
    {
        if (auto* socket = channel(connection))
            registry_.send(socket, frame.toUtf8());
    }

private:
    // qobject_cast gives null both for a null pointer and for an object of another class.
    static WebSocketConnection* channel(QObject* connection) { return qobject_cast<WebSocketConnection*>(connection); }

    Registry& registry_;
};

} // namespace tavlimo
