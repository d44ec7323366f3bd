#pragma once
#include "app/core/services/web_server/pipeline_registry.h"
#include "app/core/services/web_server/websocket/websocket_connection.h"

#include <QHash>
#include <QSet>

namespace tavlimo::test {

// The least of a connection registry that admission needs on its own: each test connection's id
// and address, and frames written on the socket itself. It keeps no devices; an id listed in
// `gone` is no longer the connection's, as when the connection ended under a running road.
class ChannelRegistry final : public PipelineRegistry {
public:
    explicit ChannelRegistry(const QSet<QString>& gone) : gone_(gone) {}

    void add(QObject* connection, const QString& id, const QString& address)
    {
        ids_.insert(connection, id);
        addresses_.insert(connection, address);
    }

    std::optional<QString> getConnectionId(QObject* connection) const override
    {
        if (!ids_.contains(connection) || gone_.contains(ids_.value(connection)))
            return std::nullopt;
        return ids_.value(connection);
    }
    std::optional<QString> getConnectionIp(QObject* connection) const override
    {
        return addresses_.contains(connection) ? std::optional<QString>(addresses_.value(connection)) : std::nullopt;
    }
    std::optional<DeviceModel> getDeviceInfoByWebSocket(QObject*) override { return std::nullopt; }
    void markHeartbeatSeen(QObject*) override {}
    void registerDeviceConnection(const QString&, QObject*) override {}
    void updateDeviceMapping(const QString&, const QString&) override {}
    QList<QObject*> connectionsOf(const QString&) const override { return {}; }
    std::optional<DeviceModel> getDeviceInfo(const QString&) const override { return std::nullopt; }
    void updateDeviceInfo(const QString&, const DeviceModel&) override {}
    DeviceModel updateDeviceInfoUntrustedDisplay(const QString&, const DeviceModel& reported) override
    {
        return reported;
    }
    void forgetUnadmittedDevice(const QString&) override {}
    void disconnectWithReason(QObject*, const QString&) override {}
    void sendText(QObject* connection, const QString& frame) override
    {
        if (auto* socket = qobject_cast<WebSocketConnection*>(connection))
            socket->sendTextMessage(frame.toUtf8());
    }

private:
    const QSet<QString>& gone_;
    QHash<QObject*, QString> ids_;
    QHash<QObject*, QString> addresses_;
};

} // namespace tavlimo::test
