#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/utils/clock.h"

#include <QCoroTask>

namespace tavlimo::test {

// A device's real key service over an in-memory keychain and preferences, ready to use.
struct DeviceKeys {
    explicit DeviceKeys(const Clock& clock = Clock::system()) : crypto(keychain, preferences, clock)
    {
        QCoro::waitFor(crypto.ensureReady());
    }
    QString publicKey() const { return crypto.getPublicKeyPem().value_or(QString()); }

    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    CryptoService crypto;
};

} // namespace tavlimo::test
