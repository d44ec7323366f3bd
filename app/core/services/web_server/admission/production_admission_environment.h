/*
 * Declares the overrides through which admission reaches the rest of the application. The
 * attestation methods belong together: attestRegister yields a token, attestAwaitResult waits on a
 * token, and attestClear takes one, while the socket variants work from the channel alone. The
 * remaining methods can each be called on their own.
 */
#pragma once

#include "app/core/services/web_server/admission/admission_environment.h"

namespace tavlimo {

// The application's binding of admission's neighbours: the device manager, the settings, the
// analytics facade, the account session and the attestation coordinator, each reached through
// its process-wide instance.
class ProductionAdmissionEnvironment final : public AdmissionEnvironment {
public:
    std::optional<QString> serverDeviceId() const override;
    void updateDeviceValidationStatusById(const QString& deviceId) override;
    void applyConfirmedIdentity(const QString& deviceId, const QString& deviceType, const std::optional<QString>& ip,
        const QString& name) override;
    // The answer arrives through an await, so the connection may have changed or ended by the time
    // the caller resumes.
    QCoro::Task<bool> connectionVerificationEnabled() override;
    QCoro::Task<QString> getSystemDeviceName() override;
    QString shortId(const QString& text) const override;
    std::optional<QString> sanitizeDisplayName(const std::optional<QString>& text) const override;
    QString formatWebClientName(const QString& name, const std::optional<QString>& platform) const override;
    void trackConnectionVerifySuccess(const std::optional<QString>& deviceType, bool isTrusted) override;
    void trackConnectionVerifyFailed(
        const std::optional<QString>& deviceType, const QString& reason, std::optional<int> attempts) override;
    std::optional<QString> signedInAccountId() const override;
    // The result may be empty, and then there is no token; check it before calling
    // attestAwaitResult or attestClear.
    std::optional<int> attestRegister(const QString& claimedId, WebSocketConnection* channel) override;
    QCoro::Task<AttestResult> attestAwaitResult(int token) override;
    void attestClear(int token) override;
    void attestNotifyInbound(const QString& deviceId) override;
    void attestNotifyInboundDisconnected(const QString& deviceId) override;
    bool isAttestSocket(WebSocketConnection* channel) const override;
    // For a caller that holds the channel but not the token.
    void attestClearBySocket(WebSocketConnection* channel) override;
    void attestFeedFromSocket(WebSocketConnection* channel, const Json& decryptedMessage) override;
    void attestOnChannelReadyForSocket(WebSocketConnection* channel, const QString& claimedId,
        const std::optional<QString>& encryptionKey, const std::optional<QString>& signingKey) override;
    QByteArray keyBindingMessage(const QByteArray& publicKey) const override;
};

} // namespace tavlimo
