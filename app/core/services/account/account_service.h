#pragma once

#include "app/core/services/account/account_models.h"
#include "app/core/services/account/orvanta_account_session.h"

#include <QCoroTask>

#include <memory>

namespace tavlimo {

class CryptoService;

// How the rest of the application reaches the account session: one process-wide session for
// the life of the process. The state stream is the session's stateChanged signal.
class AccountService {
public:
    explicit AccountService(std::unique_ptr<OrvantaAccountSession> session);

    // The production session: keychain, preferences, system clock, the configured account
    // service, and the device's own crypto, name, id and trust store.
    static AccountService& instance();
    static OrvantaAccountSession::Environment productionEnvironment();
    // Binds the attestation's three device-key operations to a device's key service.
    static void bindDeviceKeys(OrvantaAccountSession::Environment& environment, CryptoService& keys);

    OrvantaAccountSession& session() { return *session_; }
    QCoro::Task<> restore() { return session_->restoreSession(); }
    const AccountState& state() const { return session_->state(); }
    bool isSignedIn() const { return session_->isSignedIn(); }

private:
    std::unique_ptr<OrvantaAccountSession> session_;
};

} // namespace tavlimo
