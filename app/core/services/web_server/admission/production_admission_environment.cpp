/*
 * Forwards admission's questions and events to the services that own the answers. Device,
 * settings, statistics and attestation calls go to shared instances, while id shortening, name
 * cleaning and web client naming use static helpers. The few methods with logic of their own deal
 * with absent values: a missing name, attempt count, account profile or channel is settled here.
 * Answers that need waiting for come back as coroutine tasks.
 */
#include "app/core/services/web_server/admission/production_admission_environment.h"

#include "app/core/services/account/account_service.h"
#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/core/services/device_identity/display_name_sanitizer.h"
#include "app/core/services/device_name_resolver.h"
#include "app/core/services/settings_service.h"
#include "app/core/services/stats_service.h"
#include "app/core/services/web_server/device_manager_service.h"

namespace tavlimo {

std::optional<QString> ProductionAdmissionEnvironment::serverDeviceId() const
{
    return DeviceManagerService::instance().serverDeviceId();
}

void ProductionAdmissionEnvironment::updateDeviceValidationStatusById(const QString& deviceId)
{
    DeviceManagerService::instance().updateDeviceValidationStatusById(deviceId);
}

// The device manager returns the record it builds, and that result is dropped here. A caller that
// needs the stored name or type has to ask the device manager for it.
void ProductionAdmissionEnvironment::applyConfirmedIdentity(
    const QString& deviceId, const QString& deviceType, const std::optional<QString>& ip, const QString& name)
{
    DeviceManagerService::instance().applyConfirmedIdentity(deviceId, deviceType, ip, name);
}

// The setting is asked for on each call and not kept here, so a later connection gets whatever the
// settings service answers at that time.
QCoro::Task<bool> ProductionAdmissionEnvironment::connectionVerificationEnabled()
{
    co_return co_await SettingsService::instance().connectionVerificationEnabled();
}

QCoro::Task<QString> ProductionAdmissionEnvironment::getSystemDeviceName()
{
    co_return co_await DeviceNameResolver::instance().getSystemDeviceName();
}

QString ProductionAdmissionEnvironment::shortId(const QString& text) const { return DeviceFingerprint::shortId(text); }

// Absent text stays absent, and the early return also guards the dereference below. An empty but
// present string still goes to the sanitizer.
std::optional<QString> ProductionAdmissionEnvironment::sanitizeDisplayName(const std::optional<QString>& text) const
{
    if (!text)
        return std::nullopt;
    return DisplayNameSanitizer::sanitize(*text);
}

QString ProductionAdmissionEnvironment::formatWebClientName(
    const QString& name, const std::optional<QString>& platform) const
{
    return DeviceNameResolver::formatWebClientName(name, platform);
}

void ProductionAdmissionEnvironment::trackConnectionVerifySuccess(
    const std::optional<QString>& deviceType, bool isTrusted)
{
    StatsService::instance().trackConnectionVerifySuccess(deviceType, isTrusted);
}

// The count is widened from int to qint64 for the statistics service. The test is on presence, not
// value: 0 attempts is reported as 0, and only an absent count stays absent.
void ProductionAdmissionEnvironment::trackConnectionVerifyFailed(
    const std::optional<QString>& deviceType, const QString& reason, std::optional<int> attempts)
{
    StatsService::instance().trackConnectionVerifyFailed(
        deviceType, reason, attempts ? std::optional<qint64>(*attempts) : std::nullopt);
}

// With no profile in the account state there is no account id, which callers see as an empty
// optional.
std::optional<QString> ProductionAdmissionEnvironment::signedInAccountId() const
{
    if (const auto& profile = AccountService::instance().state().profile())
        return profile->accountId();
    return std::nullopt;
}

std::optional<int> ProductionAdmissionEnvironment::attestRegister(const QString& claimedId, WebSocketConnection* channel)
{
    return ServerAttestCoordinator::instance().registerSocket(claimedId, channel);
}

QCoro::Task<AttestResult> ProductionAdmissionEnvironment::attestAwaitResult(int token)
{
    co_return co_await ServerAttestCoordinator::instance().awaitResult(token);
}

void ProductionAdmissionEnvironment::attestClear(int token) { ServerAttestCoordinator::instance().clear(token); }

void ProductionAdmissionEnvironment::attestNotifyInbound(const QString& deviceId)
{
    ServerAttestCoordinator::instance().notifyInbound(deviceId);
}

void ProductionAdmissionEnvironment::attestNotifyInboundDisconnected(const QString& deviceId)
{
    ServerAttestCoordinator::instance().notifyInboundDisconnected(deviceId);
}

// A null channel answers false without the coordinator being asked, because && stops at the first
// false operand.
bool ProductionAdmissionEnvironment::isAttestSocket(WebSocketConnection* channel) const
{
    return channel && ServerAttestCoordinator::instance().isAttestSocket(channel);
}

void ProductionAdmissionEnvironment::attestClearBySocket(WebSocketConnection* channel)
{
    ServerAttestCoordinator::instance().clearBySocket(channel);
}

void ProductionAdmissionEnvironment::attestFeedFromSocket(WebSocketConnection* channel, const Json& decryptedMessage)
{
    ServerAttestCoordinator::instance().feedFromSocket(channel, decryptedMessage);
}

void ProductionAdmissionEnvironment::attestOnChannelReadyForSocket(WebSocketConnection* channel, const QString& claimedId,
    const std::optional<QString>& encryptionKey, const std::optional<QString>& signingKey)
{
    ServerAttestCoordinator::instance().onChannelReadyForSocket(channel, claimedId, encryptionKey, signingKey);
}

// The namespace qualifier is needed: inside this method the plain name finds the member itself,
// and the call would recurse without end.
QByteArray ProductionAdmissionEnvironment::keyBindingMessage(const QByteArray& publicKey) const
{
    return tavlimo::keyBindingMessage(publicKey);
}

} // namespace tavlimo
