#pragma once

#include "app/core/services/peer/server_attest_coordinator.h"
#include "app/core/utils/json.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

class WebSocketConnection;

// Everything admission asks of its neighbours besides keys and the trust store: this server's
// device id and device records, the settings, the device's own name, the analytics facade and
// the account subsystem's attestation coordinator. The server facade binds each call to the
// service the name comes from; tests bind them to small in-memory fakes.
class AdmissionEnvironment {
public:
    virtual ~AdmissionEnvironment() = default;

    // This server's device id as the device manager holds it; none until it is loaded.
    virtual std::optional<QString> serverDeviceId() const = 0;
    // The server id as peers see it in "senderId": a placeholder until the id is loaded.
    QString serverDeviceIdOrPlaceholder() const
    {
        return serverDeviceId().value_or(QStringLiteral("unknown_server_device"));
    }
    // DeviceManagerService.
    virtual void updateDeviceValidationStatusById(const QString& deviceId) = 0;
    virtual void applyConfirmedIdentity(
        const QString& deviceId, const QString& deviceType, const std::optional<QString>& ip, const QString& name)
        = 0;
    // SettingsService "connection_verification" (default true).
    virtual QCoro::Task<bool> connectionVerificationEnabled() = 0;
    // DeviceNameResolver.
    virtual QCoro::Task<QString> getSystemDeviceName() = 0;
    // DeviceFingerprint and DisplayNameSanitizer.
    virtual QString shortId(const QString& text) const = 0;
    virtual std::optional<QString> sanitizeDisplayName(const std::optional<QString>& text) const = 0;
    virtual QString formatWebClientName(const QString& name, const std::optional<QString>& platform) const = 0;
    // StatsService; never affects the outcome.
    virtual void trackConnectionVerifySuccess(const std::optional<QString>& deviceType, bool isTrusted) = 0;
    virtual void trackConnectionVerifyFailed(
        const std::optional<QString>& deviceType, const QString& reason, std::optional<int> attempts = std::nullopt)
        = 0;
    // AccountService: the signed-in account's id.
    virtual std::optional<QString> signedInAccountId() const = 0;

    // ServerAttestCoordinator. With no account subsystem every socket is signed out: `attestRegister`
    // gives none and no socket is an attestation socket.
    virtual std::optional<int> attestRegister(const QString& claimedId, WebSocketConnection* channel) = 0;
    virtual QCoro::Task<AttestResult> attestAwaitResult(int token) = 0;
    virtual void attestClear(int token) = 0;
    virtual void attestNotifyInbound(const QString& deviceId) = 0;
    // The last inbound connection of the device has ended.
    virtual void attestNotifyInboundDisconnected(const QString& deviceId) = 0;
    virtual bool isAttestSocket(WebSocketConnection* channel) const = 0;
    virtual void attestClearBySocket(WebSocketConnection* channel) = 0;
    virtual void attestFeedFromSocket(WebSocketConnection* channel, const Json& decryptedMessage) = 0;
    virtual void attestOnChannelReadyForSocket(WebSocketConnection* channel, const QString& claimedId,
        const std::optional<QString>& encryptionKey, const std::optional<QString>& signingKey)
        = 0;
    // The bytes a peer signs to bind its encryption key on an attestation socket.
    virtual QByteArray keyBindingMessage(const QByteArray& publicKey) const = 0;
};

} // namespace tavlimo
