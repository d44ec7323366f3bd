/*
 * Creates the one account session of the process and connects it to the device's settings, stores,
 * identity and keys. instance() hands the session the functions gathered by
 * productionEnvironment(), through which the session later calls back into the other services.
 * bindDeviceKeys() stands apart so that the same key functions can be bound to another key
 * service.
 */
#include "app/core/services/account/account_service.h"

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/device_name_resolver.h"
#include "app/core/services/settings_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/services/web_server/device_manager_service.h"

namespace tavlimo {

AccountService::AccountService(std::unique_ptr<OrvantaAccountSession> session)
    : session_(std::move(session))
{
}

AccountService& AccountService::instance()
{
    // Built on the first call. The service configuration is loaded once here, while the language
    // is passed as a function and follows later changes of the setting.
    static AccountService service(std::make_unique<OrvantaAccountSession>(
        AccountServiceConfig::load(PreferenceStore::instance()),
        [] { return SettingsService::instance().effectiveLanguageCode(); }, SecureStore::instance(),
        PreferenceStore::instance(), Clock::system(), productionEnvironment(), OrvantaAccountSession::Options {}));
    return service;
}

OrvantaAccountSession::Environment AccountService::productionEnvironment()
{
    OrvantaAccountSession::Environment environment;
    environment.deviceIdProvider = [] { return DeviceManagerService::instance().serverDeviceIdOrPlaceholder(); };
    environment.deviceNameProvider = [] { return DeviceNameResolver::instance().getSystemDeviceName(); };
    bindDeviceKeys(environment, CryptoService::instance());
    environment.accountTrustRemover = [](std::optional<QString> accountId) {
        return TrustedDeviceService::instance().removeAccountTrusts(std::move(accountId));
    };
    return environment;
}

void AccountService::bindDeviceKeys(OrvantaAccountSession::Environment& environment, CryptoService& keys)
{
    // The three functions hold keys by reference, so it must outlive the environment and any
    // session that was given it.
    environment.bytesSigner = [&keys](const QByteArray& bytes) { return keys.signBytes(bytes); };
    environment.signingKeyProvider = [&keys] { return keys.getSigningPublicKey(); };
    environment.signatureVerifier = [&keys](const QString& key, const QByteArray& bytes, const QString& signature) {
        return keys.verifyBytesWithKey(key, bytes, signature);
    };
}

} // namespace tavlimo
