/*
 * Runs one account session over fakes that live as members of the rig, so replacing the session
 * keeps the service, clock, keychain, preferences and recorded states. A test drives a task to its
 * end with run(), then calls settle() before it looks at what detached work did.
 */
#include "tests/support/account_session_rig.h"

namespace tavlimo::test {

AccountSessionRig::AccountSessionRig(OrvantaAccountSession::Options options, std::optional<AccountServiceConfig> config)
    : config_(std::move(config))
{
    restart(options);
}

AccountSessionRig::~AccountSessionRig()
{
    // Waits while the state recorder is still connected, so states from the last replies are kept;
    // the disconnect then silences the session's own destruction.
    settle();
    QObject::disconnect(recording_);
}

void AccountSessionRig::restart(OrvantaAccountSession::Options options)
{
    if (session_) {
        settle();
        QObject::disconnect(recording_);
    }
    // The new session is fully built before the assignment destroys the old one, so both exist
    // briefly over the same stores.
    session_ = std::make_unique<OrvantaAccountSession>(
        config_.value_or(service.config()), []() -> QCoro::Task<QString> { co_return QStringLiteral("en"); },
        keychain, preferences, clock, environment(), options);
    recording_ = QObject::connect(session_.get(), &OrvantaAccountSession::stateChanged,
                                  [this](const AccountState& state) { states.push_back(state); });
}

OrvantaAccountSession::Environment AccountSessionRig::environment()
{
    OrvantaAccountSession::Environment environment;
    environment.deviceIdProvider = [] { return kDeviceId; };
    environment.deviceNameProvider = []() -> QCoro::Task<QString> { co_return kDeviceName; };
    environment.accountTrustRemover = [this](std::optional<QString> accountId) -> QCoro::Task<int> {
        trustRemovals.push_back(accountId);
        co_return 0;
    };
    return environment;
}

AuthResult AccountSessionRig::registerAccount(const QString& email, const QString& password)
{
    return run(session_->registerAccount(FakeAccountService::kCode, email, password));
}

void AccountSessionRig::settle()
{
    // Detached work (enrichment, key fetch, refresh) talks to the real server on the loopback.
    service.http().waitUntilQuiet();
}

} // namespace tavlimo::test
