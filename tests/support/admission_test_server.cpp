/*
 * Hosts the admission pipeline on a loopback WebSocket server and keeps the connection and device
 * tables the pipeline asks for. A new socket gets an id and an address, its signals are connected,
 * and then its admission starts; later frames go straight to the pipeline. Sockets map to
 * connection ids, ids to devices, and devices back to their sockets, and handleDisconnection takes
 * a connection out of all three. Tests send through a client and call waitUntilFramesHandled()
 * before they check results.
 */
#include "tests/support/admission_test_server.h"

#include "app/core/utils/async.h"
#include "app/core/utils/iso_time.h"

#include "tests/support/loopback_websockets.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>

namespace tavlimo::test {

AdmissionTestServer::AdmissionTestServer(Clock& clockRef)
    : clock(clockRef)
    , verification(environment, dialog, clock)
    , pipeline({ *this, verification, crypto, trust, environment, allowances, clock })
    , server_(ConnectionLimits {}.admittedIncomingMessage, clockRef)
{
    // The count of sent frames is shared by all test clients, so it starts again with each server;
    // waitUntilFramesHandled compares it with this server's own count.
    TestWebSocketClient::resetFramesSent();
    QObject::connect(&server_, &WebSocketTestServer::newConnection, this, &AdmissionTestServer::onNewConnection);
    verification.onConnectionsRejected = [this](const QStringList& ids) { rejectConnections(ids); };
    // Marks the stored record as validated, which also keeps forgetUnadmittedDevice from erasing
    // it. An id with no record is ignored.
    environment.onValidated = [this](const QString& id) {
        if (auto record = getDeviceInfo(id)) {
            DeviceModel::Changes changes;
            changes.isValidated = true;
            updateDeviceInfo(id, record->copyWith(changes));
        }
    };
    pipeline.discoveryAddDevice = [this](const Json& device) { published_ << device; };
}

AdmissionTestServer::~AdmissionTestServer()
{
    // QObject would drop these connections only after the members are destroyed, and a socket
    // closing in between would reach handleDisconnection with its tables gone.
    for (WebSocketConnection* socket : server_.accepted)
        socket->disconnect(this);
}

QUrl AdmissionTestServer::url(const std::optional<Json>& deviceInfo) const
{
    return deviceSocketUrl(server_.port(), deviceInfo);
}

void AdmissionTestServer::onNewConnection(WebSocketConnection* socket)
{
    {
        const QString address = QStringLiteral("127.0.0.1");
        // The counter keeps ids apart when the clock stands still. It is written in base 36,
        // padded to 8 places: at 1000 ms, number 36 gives "web_127_0_0_1_1000_00000010".
        const QString id
            = QStringLiteral("web_127_0_0_1_%1_%2").arg(clock.nowMs()).arg(++sequence_, 8, 36, QLatin1Char('0'));
        connectionIds_.insert(socket, id);
        addresses_.insert(socket, address);
        connectionIdsInOrder_ << id;

        std::optional<Json> deviceInfo;
        const QString param
            = QUrlQuery(socket->requestUrl()).queryItemValue(QStringLiteral("deviceInfo"), QUrl::FullyDecoded);
        // A missing parameter, invalid JSON and JSON that is not an object all leave `deviceInfo`
        // unset, and admission still starts.
        if (!param.isEmpty())
            if (auto parsed = json::parse(param); parsed && parsed->is_object())
                deviceInfo = *parsed;

        // The frame is counted after the pipeline call returns, so a waiting test does not wake up
        // before the handler has run. Binary frames share the counter.
        QObject::connect(socket, &WebSocketConnection::textMessageReceived, this, [this, socket](const QByteArray& text) {
            pipeline.handleTextFrame(socket, text);
            ++framesHandled_;
        });
        QObject::connect(socket, &WebSocketConnection::binaryMessageReceived, this, [this, socket](const QByteArray& bytes) {
            pipeline.handleBinaryFrame(socket, bytes);
            ++framesHandled_;
        });
        QObject::connect(socket, &WebSocketConnection::disconnected, this, [this, socket] { handleDisconnection(socket); });
        // Starts last, when the tables know the socket and its handlers are connected, so
        // admission can look up the id and a quick close is noticed.
        startDetached(pipeline.admissionOf(socket)->requestVerification(id, deviceInfo),
            Logger(QStringLiteral("AdmissionTestServer")), QStringLiteral("admission failed: "));
    }
}

bool AdmissionTestServer::waitUntilFramesHandled() const
{
    // Gives up after 5 seconds and returns false. The extra event pass lets work queued by the
    // last frame run before the test goes on.
    const bool handled = QTest::qWaitFor([this] { return framesHandled_ >= TestWebSocketClient::framesSent(); }, 5000);
    QCoreApplication::processEvents();
    return handled;
}

std::shared_ptr<ConnectionAdmission> AdmissionTestServer::admissionOf(const QString& connectionId) const
{
    // Searches the table by value; the id of an ended connection is no longer there and yields a
    // null socket.
    return pipeline.admissionOf(connectionIds_.key(connectionId, nullptr));
}

QStringList AdmissionTestServer::liveConnectionIds() const
{
    QStringList out;
    // The ordered list also keeps the ids of ended connections, so each is checked against the
    // live table. The result is in order of arrival.
    for (const QString& id : connectionIdsInOrder_)
        if (connectionIds_.key(id, nullptr))
            out << id;
    return out;
}

void AdmissionTestServer::handleDisconnection(WebSocketConnection* connection)
{
    const QString id = connectionIds_.value(connection);
    // Makes a second call harmless: after disconnectWithReason has cleaned up, the socket's own
    // disconnected signal finds no id and stops here.
    if (id.isEmpty())
        return;
    // Admission and verification are told while the tables still hold the connection, so they can
    // look it up; the device id is read before its mapping goes.
    pipeline.admissionOf(connection)->connectionEnded();
    verification.cleanupVerificationForConnection(id);
    const QString device = connectionDevices_.value(id);
    if (!device.isEmpty())
        cancelledTransfers_ << device;
    connectionIds_.remove(connection);
    addresses_.remove(connection);
    connectionDevices_.remove(id);
    if (!device.isEmpty()) {
        auto& list = deviceConnections_[device];
        list.removeAll(connection);
        // Removing the empty list makes getDeviceConnections return null for a device without
        // connections. `list` refers into the table and must not be used after this.
        if (list.isEmpty())
            deviceConnections_.remove(device);
    }
}

void AdmissionTestServer::rejectConnections(const QStringList& ids)
{
    for (WebSocketConnection* socket : server_.accepted) {
        const QString id = connectionIds_.value(socket);
        if (id.isEmpty() || !ids.contains(id))
            continue;
        // The reason is chosen before the disconnect, because disconnectWithReason runs the
        // verification cleanup for this connection.
        const QString reason = verification.hasVerificationRequest(id) ? QStringLiteral("verification_rejected")
                                                                       : QStringLiteral("verification_timeout");
        disconnectWithReason(socket, reason);
    }
}

std::optional<QString> AdmissionTestServer::getConnectionId(QObject* connection) const
{
    const auto it = connectionIds_.constFind(connection);
    if (it == connectionIds_.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> AdmissionTestServer::getConnectionIp(QObject* connection) const
{
    const auto it = addresses_.constFind(connection);
    if (it == addresses_.constEnd())
        return std::nullopt;
    return *it;
}

// Goes from socket to connection id to device id to record; a gap at any step gives nullopt.
std::optional<DeviceModel> AdmissionTestServer::getDeviceInfoByWebSocket(QObject* connection)
{
    const auto id = getConnectionId(connection);
    if (!id || !connectionDevices_.contains(*id))
        return std::nullopt;
    return getDeviceInfo(connectionDevices_.value(*id));
}

void AdmissionTestServer::markHeartbeatSeen(QObject* connection)
{
    // An unknown connection is recorded as an empty string, so the list still counts the call.
    heartbeats << getConnectionId(connection).value_or(QString());
}

void AdmissionTestServer::registerDeviceConnection(const QString& deviceId, QObject* connection)
{
    // Checked before the index operator, which creates an entry, so another kind of object leaves
    // no empty list behind. Registering a socket twice keeps one entry.
    if (!qobject_cast<WebSocketConnection*>(connection))
        return;
    auto& list = deviceConnections_[deviceId];
    if (!list.contains(connection))
        list << connection;
}

void AdmissionTestServer::updateDeviceMapping(const QString& connectionId, const QString& deviceId)
{
    // handleDisconnection finds the device's socket list through this entry, so it has to name the
    // device the socket was registered under.
    connectionDevices_.insert(connectionId, deviceId);
}

// The pointer leads into the table and holds only until the table changes; connectionsOf gives a
// copy for callers that need to keep the list.
const QList<QObject*>* AdmissionTestServer::getDeviceConnections(const QString& deviceId) const
{
    const auto it = deviceConnections_.constFind(deviceId);
    return it == deviceConnections_.constEnd() ? nullptr : &it.value();
}

QList<QObject*> AdmissionTestServer::connectionsOf(const QString& deviceId) const
{
    return deviceConnections_.value(deviceId);
}

int AdmissionTestServer::deviceConnectionCount(const QString& deviceId) const
{
    return static_cast<int>(deviceConnections_.value(deviceId).size());
}

std::optional<DeviceModel> AdmissionTestServer::getDeviceInfo(const QString& deviceId) const
{
    for (const auto& [id, device] : devices_)
        if (id == deviceId)
            return device;
    return std::nullopt;
}

// Replaces a known device in place, so devices stay in the order they were first added.
void AdmissionTestServer::updateDeviceInfo(const QString& deviceId, const DeviceModel& device)
{
    for (auto& [id, stored] : devices_) {
        if (id == deviceId) {
            stored = device;
            return;
        }
    }
    devices_.emplace_back(deviceId, device);
}

// An existing record wins and the reported data is ignored. For a new device the reported name is
// replaced by the short id, while type, web flag, validation and account flags are carried over.
DeviceModel AdmissionTestServer::updateDeviceInfoUntrustedDisplay(const QString& deviceId, const DeviceModel& reported)
{
    if (auto existing = getDeviceInfo(deviceId))
        return *existing;
    DeviceModel placeholder(deviceId, environment.shortId(deviceId), reported.deviceType(), QString(), 0, QString(),
        std::nullopt, reported.isWebDevice(), reported.isValidated(), false, std::nullopt, reported.accountVerified());
    updateDeviceInfo(deviceId, placeholder);
    return placeholder;
}

void AdmissionTestServer::forgetUnadmittedDevice(const QString& deviceId)
{
    const auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& e) { return e.first == deviceId; });
    // Either flag is enough to keep the record; an unknown id changes nothing.
    if (it != devices_.end() && !it->second.isValidated() && !it->second.accountVerified())
        devices_.erase(it);
}

bool AdmissionTestServer::send(WebSocketConnection* channel, const QByteArray& frame)
{
    // Only a negative result is a failure; 0 counts as sent.
    return channel->sendTextMessage(frame) >= 0;
}

void AdmissionTestServer::sendText(QObject* connection, const QString& frame)
{
    if (auto* channel = qobject_cast<WebSocketConnection*>(connection))
        send(channel, frame.toUtf8());
}

void AdmissionTestServer::disconnectWithReason(QObject* object, const QString& reason)
{
    auto* connection = qobject_cast<WebSocketConnection*>(object);
    if (!connection)
        return;
    Json message = Json::object();
    message["type"] = "disconnect";
    message["reason"] = json::toStd(reason);
    message["timestamp"] = json::toStd(iso_time::formatUtc(clock.now()));
    message["protocolVersion"] = "1.0";
    message["senderId"] = json::toStd(environment.serverDeviceIdOrPlaceholder());
    connection->sendTextMessage(json::dumpUtf8(message));
    QPointer<WebSocketConnection> socket(connection);
    // The close follows the message by 100 ms on `clock`, giving the peer time to read the reason.
    // The socket may be deleted meanwhile, which the QPointer detects.
    closeTimers_.push_back(clock.schedule(std::chrono::milliseconds(100), [socket, reason] {
        if (socket)
            socket->close(WebSocketCloseCode::Normal, reason);
    }));
    // The tables forget the connection at once, without waiting for the delayed close, so lookups
    // right after this call no longer find it.
    handleDisconnection(connection);
}

} // namespace tavlimo::test
