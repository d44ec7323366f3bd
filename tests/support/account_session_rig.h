#pragma once

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/account/orvanta_account_session.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/virtual_clock.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace tavlimo::test {

// An account session over the fake account service, an in-memory keychain and preferences and
// a virtual clock, built through the session's own constructor as production builds it. It
// records every state the session publishes and every trust removal it asks for.
class AccountSessionRig {
public:
    static inline const QString kDeviceId = QStringLiteral("server_00000000-0000-4000-8000-000000000001");
    static inline const QString kDeviceName = QStringLiteral("Test Desktop");

    // The session reaches the fake service unless `config` names another one.
    explicit AccountSessionRig(OrvantaAccountSession::Options options = {},
                               std::optional<AccountServiceConfig> config = std::nullopt);
    ~AccountSessionRig();

    FakeAccountService service;
    VirtualClock clock;
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    std::vector<AccountState> states;
    std::vector<std::optional<QString>> trustRemovals;

    OrvantaAccountSession& session() { return *session_; }
    // A new session over the same keychain and preferences: the program started again.
    void restart(OrvantaAccountSession::Options options = {});

    // Registers with the service's code and leaves the session signed in.
    AuthResult registerAccount(const QString& email, const QString& password);
    // Runs a task of the session to its end.
    template <typename T> T run(QCoro::Task<T> task) { return QCoro::waitFor(std::move(task)); }
    void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }
    // Lets detached work (enrichment, key fetch, refresh) reach its end.
    void settle();

    // The default environment: this device's id and name, and the recorded trust removal.
    OrvantaAccountSession::Environment environment();

private:
    std::optional<AccountServiceConfig> config_;
    std::unique_ptr<OrvantaAccountSession> session_;
    QMetaObject::Connection recording_;
};

} // namespace tavlimo::test
