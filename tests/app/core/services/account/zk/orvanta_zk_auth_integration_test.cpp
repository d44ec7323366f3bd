/*
 * Runs the sign-in client against a fake account service, with an in-memory keychain, in-memory
 * preferences and a clock that moves only on demand. A test registers an account, changes what the
 * service will answer or what it stores for that account, signs in again and compares the error
 * type and code of the outcome. Side effects are checked as well: requests sent, the record in the
 * keychain and the second factors still pending. Registration comes first where a login must find
 * an account.
 */
#include "app/core/services/account/zk/orvanta_zk_auth.h"

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/account/orvanta_api_client.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::test;
using namespace std::chrono_literals;
using Route = FakeAccountService::Route;

namespace {

const QString kEmail = QStringLiteral("ann@example.org");
const QString kPassword = QStringLiteral("pass phrase");

// Members are built in the order of declaration, and that order matters: api needs the service's
// config and the clock, and zk needs api, both stores and the service's origin.
class ZkAuthTest : public ::testing::Test {
protected:
    FakeAccountService service;
    VirtualClock clock;
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    OrvantaApiClient api {service.config(), []() -> QCoro::Task<QString> { co_return QStringLiteral("en"); }, clock};
    // The key store works on the fixture's own keychain and preferences, so a test can look at or
    // remove what zk has written.
    OrvantaZkAuth zk {api, ZkKeyStore(keychain, preferences), service.origin(), QStringLiteral("https://tavlimo.test"), clock};

    ZkOutcome registered(const QString& email = kEmail)
    {
        return QCoro::waitFor(zk.registerAccount(email, FakeAccountService::kCode, kPassword, QStringLiteral("dev"), std::nullopt));
    }
    ZkOutcome login(const QString& email = kEmail, const QString& password = kPassword)
    {
        return QCoro::waitFor(zk.login(email, password, QStringLiteral("dev"), std::nullopt));
    }
    bool hasRecord() const { return keychain.peek(ZkKeyStore::kRecordItem).has_value(); }
};

} // namespace

// A prelogin answer with a bad version, salt or cost must stop the login before any hash is
// derived from it and sent. KDF refusals come back with "prelogin_" in front, so
// kdf_params_too_weak becomes prelogin_kdf_params_too_weak.
TEST_F(ZkAuthTest, MalformedPreloginAnswersEndWithThePreloginCodes)
{
    registered();
    // Starts from an answer that would be accepted and replaces whole top-level members, so each
    // case has one fault. A change inside "kdf" must therefore give the complete object, as the
    // weak-memory case does.
    auto answer = [](Json changes) {
        Json body {{"auth_version", 1}, {"kdf_version", 1},
                   {"kdf", Json {{"alg", "argon2id"}, {"m", 65536}, {"t", 3}, {"p", 4}}}, {"salt", "AAECAwQFBgcICQoLDA0ODw=="}};
        for (auto& [key, value] : changes.items())
            body[key] = value;
        return HttpReply::json(200, body);
    };
    struct Case { const char* name; HttpReply reply; const char* code; };
    const Case cases[] = {
        {"auth_version 2", answer(Json {{"auth_version", 2}}), "prelogin_bad_auth_version"},
        {"kdf_version 2", answer(Json {{"kdf_version", 2}}), "prelogin_bad_kdf_version"},
        {"12-byte salt", answer(Json {{"salt", "AAECAwQFBgcICQoL"}}), "prelogin_bad_salt"},
        {"unpadded salt", answer(Json {{"salt", "AAECAwQFBgcICQoLDA0ODw"}}), "prelogin_bad_base64"},
        {"salt a number", answer(Json {{"salt", 16}}), "prelogin_bad_salt"},
        {"salt a list", answer(Json {{"salt", Json::array()}}), "prelogin_bad_salt"},
        {"weak memory", answer(Json {{"kdf", Json {{"alg", "argon2id"}, {"m", 32768}, {"t", 3}, {"p", 4}}}}), "prelogin_kdf_params_too_weak"},
        {"kdf missing", answer(Json {{"kdf", nullptr}}), "prelogin_invalid_kdf_params"},
    };
    for (const auto& c : cases) {
        // The reply is set again in each pass, since it stands for a single coming prelogin
        // request.
        service.failNext(Route::prelogin, c.reply);
        const ZkOutcome outcome = login();
        EXPECT_EQ(outcome.error, AuthErrorType::keyUnavailable) << c.name;
        EXPECT_EQ(outcome.code, QString::fromLatin1(c.code)) << c.name;
    }
    // The login route was never called: each bad answer ended the attempt at prelogin.
    EXPECT_EQ(service.requestCount(Route::login), 0);
}

TEST_F(ZkAuthTest, SuccessAnswersWithoutTheSessionFieldsOrAnOpeningKeyAreRefused)
{
    registered();
    // Registration has stored a record already. It is removed so that a record found later could
    // only come from one of the refused logins.
    keychain.remove(ZkKeyStore::kRecordItem);
    struct Case { const char* name; std::function<void(Json&)> change; AuthErrorType type; const char* code; };
    // The foreign key has the right form, "1." and 80 characters, so it passes the checks of shape
    // and fails only when it is opened. That is a key error, whereas absent or mistyped members
    // are server errors. A textual "5" as expiry is malformed, although leaving the expiry out is
    // allowed.
    const Case cases[] = {
        {"no refresh token", [](Json& a) { a.erase("refresh_token"); }, AuthErrorType::server, "invalid_session_response"},
        {"auth_version 0", [](Json& a) { a["auth_version"] = 0; }, AuthErrorType::server, "invalid_session_response"},
        {"foreign protected key", [](Json& a) { a["protected_user_key"] = "1." + std::string(80, 'A'); },
         AuthErrorType::keyUnavailable, "user_key_unwrap_failed"},
        {"mfa without token", [](Json& a) { a = Json {{"mfa_required", true}, {"mfa_token", ""}}; }, AuthErrorType::server,
         "malformed_mfa"},
        {"mfa expiry as text", [](Json& a) { a = Json {{"mfa_required", true}, {"mfa_token", "t"}, {"expires_in", "5"}}; },
         AuthErrorType::server, "malformed_mfa"},
    };
    for (const auto& c : cases) {
        // The service's real answer, changed on its way back.
        FakeAccountService::Account account = *service.account(kEmail);
        // The protected key and its id come from the registered account, so the unchanged answer
        // would open with the password and the change alone causes the refusal.
        Json real {{"access_token", "at"}, {"refresh_token", "rt"}, {"expires_in", 900}, {"account_id", json::toStd(account.accountId)},
                   {"protected_user_key", json::toStd(account.protectedUserKey)}, {"user_key_id", json::toStd(account.userKeyId)},
                   {"recovery_enabled", false}, {"auth_version", 1}};
        c.change(real);
        service.failNext(Route::login, HttpReply::json(200, real));
        const ZkOutcome outcome = login();
        EXPECT_EQ(outcome.error, c.type) << c.name;
        EXPECT_EQ(outcome.code, QString::fromLatin1(c.code)) << c.name;
        // Nothing may be stored from an answer that was refused, or the next start would find a
        // half-valid account.
        EXPECT_FALSE(hasRecord()) << c.name;
    }
}

// A second factor makes no sense for an account that is just being created, so the answer is
// refused and its token is not kept as pending.
TEST_F(ZkAuthTest, RegistrationAnsweredWithASecondFactorIsUnexpected)
{
    service.failNext(Route::registerAccount, HttpReply::json(200, Json {{"mfa_required", true}, {"mfa_token", "t"}}));
    const ZkOutcome outcome = registered();
    EXPECT_EQ(outcome.error, AuthErrorType::server);
    EXPECT_EQ(outcome.code, QStringLiteral("unexpected_mfa"));
    EXPECT_EQ(zk.pendingMfaCount(), 0u);
}

// The lifetime is the smaller of the service's wish and 300 seconds: 3600 becomes 300, an absent
// value becomes 300 and 10 stays 10.
TEST_F(ZkAuthTest, PendingSecondFactorsLiveAtMostFiveMinutesWhateverTheServiceAsks)
{
    registered();
    // Held by reference, so the changes below reach the account the service answers from.
    FakeAccountService::Account& account = *service.account(kEmail);
    account.mfaRequired = true;
    account.mfaExpiresIn = 3600;
    const ZkOutcome outcome = login();
    EXPECT_EQ(outcome.error, AuthErrorType::mfaRequired);
    EXPECT_EQ(outcome.code, QStringLiteral("mfa_required"));
    EXPECT_TRUE(outcome.mfaToken);
    EXPECT_EQ(zk.pendingMfaCount(), 1u);
    clock.advance(299s);
    EXPECT_EQ(zk.pendingMfaCount(), 1u);
    // 299 + 1 = 300 seconds: the entry is gone at the limit itself, not one second after it.
    clock.advance(1s);
    EXPECT_EQ(zk.pendingMfaCount(), 0u);

    account.mfaExpiresIn = Json(); // absent: 300 s as well
    login();
    clock.advance(300s);
    EXPECT_EQ(zk.pendingMfaCount(), 0u);

    account.mfaExpiresIn = 10;
    login();
    clock.advance(10s);
    EXPECT_EQ(zk.pendingMfaCount(), 0u);

    // The clock stands still between this login and forget(), so the count falls to zero because
    // of forget() and not through expiry.
    login();
    QCoro::waitFor(zk.forget());
    EXPECT_EQ(zk.pendingMfaCount(), 0u);
}

// Surrounding blanks are dropped in both places. The record keeps the capitals for display, while
// the known list is lower-cased so that later look-ups match however the address is typed.
TEST_F(ZkAuthTest, TheRecordKeepsTheAddressAsTypedAndTheKnownListItsLowerCase)
{
    registered(QStringLiteral("  Ann@Example.ORG "));
    const auto record = ZkAccountRecord::tryParse(*keychain.peek(ZkKeyStore::kRecordItem));
    EXPECT_EQ(record->email, QStringLiteral("Ann@Example.ORG"));
    EXPECT_EQ(preferences.getStringList(ZkKeyStore::kKnownEmailsKey), QStringList {QStringLiteral("ann@example.org")});
    EXPECT_EQ(record->keys.context().appId, QStringLiteral("tavlimo"));
    // This is the origin given to zk in the fixture, not the account service's own address.
    EXPECT_EQ(record->keys.context().origin, QStringLiteral("https://tavlimo.test"));
}

// A proposal is merged with the current cost by taking the larger value of each component. With
// 65536, 3, 4 in use, a proposal of 32768, 5, 4 gives 65536, 5, 4: t rises and m does not drop.
TEST_F(ZkAuthTest, KdfUpgradeProposalsNeverLowerAComponentAndInvalidOnesAreIgnored)
{
    registered();
    service.account(kEmail)->kdfUpgradeProposal = Json {{"alg", "argon2id"}, {"m", 32768}, {"t", 5}, {"p", 4}};
    ZkOutcome outcome = login();
    ASSERT_TRUE(outcome.kdfUpgrade);
    EXPECT_EQ(outcome.kdfUpgrade->target(), (KdfParams {QStringLiteral("argon2id"), 65536, 5, 4}));

    // The first proposal merges to the current cost, so there is nothing to upgrade; the second
    // exceeds the ceiling of 1048576 for m; the third is not an object. None of them may make the
    // login itself fail.
    for (const Json& proposal : {Json {{"alg", "argon2id"}, {"m", 32768}, {"t", 2}, {"p", 1}},
                                 Json {{"alg", "argon2id"}, {"m", 2000000}, {"t", 3}, {"p", 4}}, Json("fast")}) {
        service.account(kEmail)->kdfUpgradeProposal = proposal;
        outcome = login();
        EXPECT_EQ(outcome.error, AuthErrorType::none) << json::dump(proposal).toStdString();
        EXPECT_FALSE(outcome.kdfUpgrade) << json::dump(proposal).toStdString();
    }
}
