#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/crypto_service.h"
#include "tests/support/fake_account_service.h"

#include <memory>

namespace tavlimo::test {

// One device signed in to an account of the local account service, as it is after a restart:
// its own keys (the real key service over an in-memory keychain) and its session restored from
// a stored sign-in, with the attestation bound to those keys as production binds them.
class AccountDevice {
public:
    AccountDevice(FakeAccountService& service, Clock& clock, QString deviceId, QString name = QStringLiteral("Desk"));
    ~AccountDevice();

    // Stores a sign-in of `email` with the account's key record (the account is created when
    // missing) and restores it.
    void signIn(const QString& email);

    const QString& deviceId() const { return deviceId_; }
    const QString& name() const { return name_; }
    QString signingKey() const { return *keys->getSigningPublicKey(); }
    QString publicKey() const { return *keys->getPublicKeyPem(); }
    QString accountId() const;
    OrvantaAccountSession& session() { return *session_; }

    FakeAccountService& service;
    Clock& clock;
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    std::unique_ptr<CryptoService> keys;

private:
    QString deviceId_;
    QString name_;
    std::unique_ptr<OrvantaAccountSession> session_;
};

} // namespace tavlimo::test
