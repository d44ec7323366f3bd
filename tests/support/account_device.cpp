/*
 * Builds a device for account tests from real key and session services over in-memory stores. The
 * constructor prepares the keys and binds them to the session's environment; signIn() then plants
 * a stored sign-in and lets the session restore it.
 */
#include "tests/support/account_device.h"

#include "app/core/services/account/account_service.h"

#include <QCoroTask>

namespace tavlimo::test {

AccountDevice::AccountDevice(FakeAccountService& service, Clock& clock, QString deviceId, QString name)
    : service(service), clock(clock), deviceId_(std::move(deviceId)), name_(std::move(name))
{
    keys = std::make_unique<CryptoService>(keychain, preferences, clock);
    // Waits until the keys exist, because signingKey() and publicKey() dereference the key
    // service's results without checking them.
    QCoro::waitFor(keys->ensureReady());
    OrvantaAccountSession::Environment environment;
    environment.deviceIdProvider = [this] { return deviceId_; };
    environment.deviceNameProvider = [this]() -> QCoro::Task<QString> { co_return QString(name_); };
    environment.accountTrustRemover = [](std::optional<QString>) -> QCoro::Task<int> { co_return 0; };
    AccountService::bindDeviceKeys(environment, *keys);
    session_ = std::make_unique<OrvantaAccountSession>(
        service.config(), []() -> QCoro::Task<QString> { co_return QStringLiteral("en"); }, keychain, preferences,
        clock, std::move(environment), OrvantaAccountSession::Options{});
}

AccountDevice::~AccountDevice() = default;

void AccountDevice::signIn(const QString& email)
{
    // Has to come before the restore, which reads the same keychain and preferences.
    service.leaveStoredSignIn(email, keychain, preferences);
    QCoro::waitFor(session_->restoreSession());
}

QString AccountDevice::accountId() const
{
    // Without a profile, as before signIn(), the id is an empty string.
    const auto& profile = session_->state().profile();
    return profile ? profile->accountId() : QString();
}

} // namespace tavlimo::test
