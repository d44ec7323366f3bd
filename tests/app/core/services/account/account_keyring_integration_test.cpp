// The account session over the session's real keyring (Secret Service): what sign-in stores
// survives a restart, and sign-out leaves nothing behind.
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/account/orvanta_account_session.h"
#include "app/core/services/account/token_store.h"
#include "app/core/services/account/zk/zk_key_store.h"
#include "app/core/utils/uuid.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::test;

namespace {

// An unset variable reads as an empty string and so counts as no; nothing but the exact text "1"
// enables the test.
bool inTestEnvironment() { return qEnvironmentVariable("TAVLIMO_TEST_ENV") == QLatin1String("1"); }

// Builds a session that works on the caller's service, keychain, preferences and clock, so a
// second call over the same objects acts as a restart of the same device. The device id is
// constant for that reason. The callbacks finish without suspending: the language is a fixed "en"
// and the trust remover returns 0.
std::unique_ptr<OrvantaAccountSession> sessionOver(FakeAccountService& service, SecureStore& keychain,
                                                   PreferenceStore& preferences, Clock& clock)
{
    OrvantaAccountSession::Environment environment;
    environment.deviceIdProvider = [] { return QStringLiteral("server_keyring-test"); };
    environment.accountTrustRemover = [](std::optional<QString>) -> QCoro::Task<int> { co_return 0; };
    return std::make_unique<OrvantaAccountSession>(service.config(),
                                                   []() -> QCoro::Task<QString> { co_return QStringLiteral("en"); },
                                                   keychain, preferences, clock, environment,
                                                   OrvantaAccountSession::Options {});
}

} // namespace

TEST(AccountKeyring, ASignInSurvivesARestartAndSignOutLeavesNothing)
{
    // Comes before the keychain is made: GTEST_SKIP returns from the test body, so a run outside
    // the test environment leaves the user's own keyring alone.
    if (!inTestEnvironment())
        GTEST_SKIP() << "needs the unlocked keyring of scripts/test-env";
    FakeAccountService service;
    VirtualClock clock;
    // The random suffix gives each run a name of its own, so items left by an aborted run cannot
    // be mistaken for those of this one.
    KeychainSecureStore keychain(QStringLiteral("TavlimoAccountTest-") + uuid::v4());
    MemoryPreferenceStore preferences;

    auto first = sessionOver(service, keychain, preferences, clock);
    ASSERT_TRUE(QCoro::waitFor(first->registerAccount(FakeAccountService::kCode, QStringLiteral("k@example.org"),
                                                      QStringLiteral("keyring password")))
                    .ok());
    // Makes sure the record exists before the restart; otherwise a failure further down could not
    // be told from a sign-in that never produced one.
    ASSERT_TRUE(QCoro::waitFor(first->clipboardAccountRecord()));
    // The first session is destroyed before the second is built, so nothing held in its memory can
    // carry the sign-in over. What remains is the keychain, the preferences and the fake service.
    first.reset();

    auto second = sessionOver(service, keychain, preferences, clock);
    QCoro::waitFor(second->restoreSession());
    ASSERT_TRUE(second->isSignedIn());
    EXPECT_TRUE(QCoro::waitFor(second->getAccessToken()));
    EXPECT_EQ(QCoro::waitFor(second->clipboardAccountRecord())->email, QStringLiteral("k@example.org"));

    QCoro::waitFor(second->signOut());
    // Read straight from the keychain instead of through the session, so an item left behind shows
    // up even when the session already reports itself signed out.
    EXPECT_TRUE(QCoro::waitFor(keychain.read(TokenStore::kRefreshTokenItem)).notFound());
    EXPECT_TRUE(QCoro::waitFor(keychain.read(ZkKeyStore::kRecordItem)).notFound());
}
