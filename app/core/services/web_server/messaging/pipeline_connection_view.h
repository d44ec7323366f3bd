#pragma once
#include "app/core/services/web_server/admission/connection_admission.h"
#include "app/core/services/web_server/admission/presented_keys.h"
#include "app/core/utils/json.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavlimo {

// What the envelope intake and the outbound sending need to know about connections and devices.
// A connection is the QObject of its socket (an inbound WebSocketConnection or an adopted outbound one).
// The message pipeline implements it over the connection registry and the connections' admissions.
class PipelineConnectionView {
public:
    virtual ~PipelineConnectionView() = default;

    virtual QString ownDeviceId() const = 0;
    // The connection's admission on an opened envelope's inner message, by its "type" value.
    virtual SealedPassage mayPassSealed(QObject* connection, const Json& innerType) const = 0;
    // The registry's id of the connection, empty when it has none.
    virtual QString connectionIdOf(QObject* connection) const = 0;
    // The keys this connection presented in its own handshake (empty when none).
    virtual QString presentedPublicKeyOf(QObject* connection) const { return presented_keys::encryptionKeyOf(connection); }
    virtual QString presentedSigningKeyOf(QObject* connection) const { return presented_keys::signingKeyOf(connection); }
    virtual void markHeartbeatSeen(QObject* connection) = 0;
    // Writes one text frame; raises when the socket refuses it.
    virtual void sendText(QObject* connection, const QString& frame) = 0;
    // The same for a text already in UTF-8 (a file chunk's text, megabytes long).
    virtual void sendUtf8Text(QObject* connection, const QByteArray& utf8) = 0;
    // The pipeline's `messages` stream.
    virtual void publish(const Json& message) = 0;
    // Hands an attestation message to the account subsystem's session of this socket.
    virtual void feedAttestation(QObject* connection, const Json& message) = 0;
    // Spends one error answer of the connection's allowance; false when it has none left.
    virtual bool takeRefusalReply(QObject* connection) { return connection != nullptr; }

    // Registry and device manager.
    virtual bool hasDeviceInfo(const QString& deviceId) const = 0;
    // Nickname, else name, of the device record.
    virtual QString deviceDisplayName(const QString& deviceId) const = 0;
    virtual QList<QObject*> deviceConnections(const QString& deviceId) const = 0;
    virtual QList<QObject*> allConnections() const = 0;
    virtual QStringList knownDeviceIds() const = 0;
};

} // namespace tavlimo
