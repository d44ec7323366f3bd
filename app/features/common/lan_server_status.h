#pragma once

#include "app/core/services/web_server/server_state.h"
#include "app/core/utils/json.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

class WebServerService;

// What the screens use of this device's LAN server: its state and addresses, its restart, this
// device's server id and sending a message to a connected device. Screen tests stand in a
// server whose state they set.
class LanServerStatus : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isRunning() const = 0;
    // It found no local address to start on and starts by itself once one exists.
    virtual bool isWaitingForNetwork() const = 0;
    // The local IPv4 address the server was started on, if any.
    virtual std::optional<QString> serverIp() const = 0;
    // The bound port, or the configured first port before one is bound.
    virtual int port() const = 0;
    virtual std::optional<QString> lastErrorMessage() const = 0;
    virtual QCoro::Task<> restart() = 0;
    virtual QString deviceId() const = 0;
    // Encrypts the message for each key the device's connections presented and hands it to
    // them; true when at least one connection took it. Never waits for delivery.
    virtual bool sendToDevice(const QString& deviceId, const Json& message) = 0;

signals:
    // Every state change of the HTTP server.
    void serverState(tavlimo::ServerState state);
};

// The program's server.
class WebServerStatus final : public LanServerStatus {
    Q_OBJECT
public:
    explicit WebServerStatus(WebServerService& server, QObject* parent = nullptr);

    bool isRunning() const override;
    bool isWaitingForNetwork() const override;
    std::optional<QString> serverIp() const override;
    int port() const override;
    std::optional<QString> lastErrorMessage() const override;
    QCoro::Task<> restart() override;
    QString deviceId() const override;
    bool sendToDevice(const QString& deviceId, const Json& message) override;

private:
    WebServerService& server_;
};

} // namespace tavlimo
