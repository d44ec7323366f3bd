/*
 * Runs an account session through registration, sign-in, restore, refresh, reset, deletion and
 * sign-out against a fake account service, with a keychain, preferences and a clock that the tests
 * control. A test usually puts the service into some state, calls the session, and then compares
 * three views: the state events gathered in the rig, what was stored on the device, and the
 * requests the service received. Some session work goes on after a call has returned, so tests
 * settle the rig or wait for a condition before they count. Replies queued with failNext or
 * failAlways must be in place before the call that is to meet them, and time-dependent behaviour
 * is reached by advancing the rig's clock.
 */
#include "app/core/services/account/orvanta_account_session.h"

#include "app/core/services/account/clipboard_token_transient_exception.h"
#include "app/core/services/account/token_store.h"
#include "app/core/services/account/zk/orvanta_kdf.h"
#include "app/core/services/account/zk/zk_key_store.h"
#include "app/core/utils/base64.h"
#include "tests/support/account_session_rig.h"
#include "tests/support/hostile_json.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_for_failure.h"
#include "tests/support/wait_until.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::test;
using namespace std::chrono_literals;
using Route = FakeAccountService::Route;

namespace {

const QString kEmail = QStringLiteral("ann@example.org");
const QString kPassword = QStringLiteral("correct horse battery staple");

// GoogleTest builds a new fixture object for each test, so the rig with its service, keychain,
// preferences and clock starts afresh and no account carries over from one test to another.
class SessionTest : public ::testing::Test {
protected:
    AccountSessionRig rig;

    OrvantaAccountSession& session() { return rig.session(); }

    // Settling lets the work that registration leaves running come to an end, so later request and
    // event counts start from a stable point. A failed ASSERT here returns from this helper only;
    // the calling test runs on with the failure recorded.
    void registerAndSettle(const QString& email = kEmail, const QString& password = kPassword)
    {
        ASSERT_TRUE(rig.registerAccount(email, password).ok());
        rig.settle();
    }

    // An account that exists at the service, with this session signed out again.
    void existingAccount(const QString& email = kEmail)
    {
        registerAndSettle(email);
        rig.run(session().signOut());
        rig.settle();
        // The events, trust removals and requests of the setup are dropped after settling, so a
        // test that starts here can compare with zero or with absolute counts.
        rig.states.clear();
        rig.trustRemovals.clear();
        rig.service.http().clearRequests();
    }

    // Gives nullopt for an absent item and for text that does not parse, so a test expecting no
    // record cannot tell the two apart.
    std::optional<ZkAccountRecord> storedRecord()
    {
        const auto text = rig.keychain.peek(ZkKeyStore::kRecordItem);
        return text ? ZkAccountRecord::tryParse(*text) : std::nullopt;
    }

    // The refresh token the keychain holds.
    std::optional<QString> storedRefreshToken()
    {
        const auto bytes = rig.keychain.peek(TokenStore::kRefreshTokenItem);
        return bytes ? std::optional(QString::fromUtf8(*bytes)) : std::nullopt;
    }

    // Runs the getter to its end. Asking for the token is also what triggers a refresh that has
    // become due, which is why some tests call this and ignore the result.
    std::optional<QString> accessToken() { return rig.run(session().getAccessToken()); }
};

} // namespace

TEST_F(SessionTest, SignInGivesTheSignedInStateTheKeyRecordAndThenTheNickname)
{
    existingAccount();
    // Changed at the service while signed out, so the session can learn the nickname only from the
    // profile fetch that follows the sign-in.
    rig.service.account(kEmail)->nickname = QStringLiteral("N");

    EXPECT_TRUE(rig.run(session().signIn(kEmail, kPassword)).ok());
    // At least one, not exactly one: the second event, with the nickname, may already have
    // arrived. The first must carry the account without a display name, since sign-in does not
    // wait for the profile.
    ASSERT_GE(rig.states.size(), 1u);
    const AccountProfile& adopted = *rig.states[0].profile();
    EXPECT_EQ(adopted.accountId(), rig.service.account(kEmail)->accountId);
    EXPECT_EQ(adopted.email(), kEmail);
    EXPECT_FALSE(adopted.displayName());

    ASSERT_TRUE(waitUntil([&] { return rig.states.size() == 2; }));
    EXPECT_TRUE(rig.states[1].isSignedIn());
    EXPECT_EQ(rig.states[1].profile()->shownName(), QStringLiteral("N"));
    EXPECT_EQ(*storedRefreshToken(), rig.service.liveRefreshTokens().back());

    const auto record = storedRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->keys.context().accountId, adopted.accountId());
    EXPECT_EQ(record->keys.context().issuer, rig.service.origin());
    EXPECT_EQ(record->keys.kwrap().size(), 32u);
    // The wrapped user key is kept on the device exactly as the service holds it, still wrapped.
    EXPECT_EQ(record->protectedUserKey, rig.service.account(kEmail)->protectedUserKey);
    EXPECT_EQ(rig.run(session().clipboardAccountRecord())->email, kEmail);

    // What the service stored is what the client sent; the password never went there.
    const HttpRequest login = *rig.service.lastRequest(Route::login);
    EXPECT_FALSE(login.json().contains("password"));
    EXPECT_EQ(login.json()["device_id"], json::toStd(AccountSessionRig::kDeviceId));
    EXPECT_EQ(login.json()["display_name"], json::toStd(AccountSessionRig::kDeviceName));
}

TEST_F(SessionTest, WithoutANicknameOrNewAddressMeChangesNothing)
{
    registerAndSettle();
    // The profile was fetched once but brought nothing new, so the single event is the one from
    // registration itself.
    EXPECT_EQ(rig.states.size(), 1u);
    EXPECT_EQ(rig.service.requestCount(Route::getMe), 1);
}

// Covers a wrong password, an unknown address and a refused registration code. None may leave an
// event, a key record or a refresh token behind.
TEST_F(SessionTest, RefusedSignInsChangeNothing)
{
    existingAccount();
    EXPECT_EQ(rig.run(session().signIn(kEmail, QStringLiteral("wrong"))).error(), AuthErrorType::invalidCredentials);
    EXPECT_EQ(rig.run(session().signIn(QStringLiteral("nobody@example.org"), kPassword)).error(),
              AuthErrorType::emailNotFound);
    EXPECT_EQ(rig.run(session().registerAccount(QStringLiteral("000000"), QStringLiteral("b@x"), kPassword)).error(),
              AuthErrorType::invalidCode);
    EXPECT_TRUE(rig.states.empty());
    EXPECT_FALSE(storedRecord());
    EXPECT_FALSE(storedRefreshToken());
}

TEST_F(SessionTest, RestoreSignsInAtOnceAndRefreshesOnce)
{
    registerAndSettle();
    // The restart replaces the running session while the keychain and preferences stay, so what
    // the restore shows next can come only from stored data.
    rig.restart();
    rig.states.clear();
    rig.service.http().clearRequests();

    rig.run(session().restoreSession());
    // The signed-in event is already there when restoreSession returns; the refresh is awaited
    // separately below, so a slow service does not hold up the restored state.
    ASSERT_EQ(rig.states.size(), 1u);
    EXPECT_EQ(rig.states[0].profile()->email(), kEmail);
    ASSERT_TRUE(waitUntil([&] { return rig.service.requestCount(Route::refresh) == 1; }));
    EXPECT_TRUE(accessToken());
    rig.settle();
    // Counted again after settling: the token request above must have shared or reused the refresh
    // started by the restore instead of adding a second one.
    EXPECT_EQ(rig.service.requestCount(Route::refresh), 1);
}

TEST_F(SessionTest, RestoreWithoutAReadableTokenWipesEverythingWithoutAnEvent)
{
    registerAndSettle();
    // Made unavailable before the restart, so the new session finds no readable refresh token
    // although one was stored.
    rig.keychain.unavailable = true;
    rig.restart();
    rig.states.clear();
    rig.run(session().restoreSession());
    rig.keychain.unavailable = false;
    EXPECT_TRUE(rig.states.empty());
    EXPECT_FALSE(session().isSignedIn());
    // The profile in the preferences must go too. Left behind, it would describe an account that
    // can no longer be restored.
    EXPECT_FALSE(rig.preferences.contains(TokenStore::kProfileKey));
}

TEST_F(SessionTest, ConcurrentCallersShareOneRefresh)
{
    registerAndSettle();
    rig.restart();
    rig.run(session().restoreSession());
    // QCoro tasks start running when created, so both calls are under way before either is
    // awaited. Awaiting the first before creating the second would test plain reuse of a token,
    // not sharing of a running refresh.
    auto first = session().getAccessToken();
    auto second = session().getAccessToken();
    const auto a = QCoro::waitFor(std::move(first));
    const auto b = QCoro::waitFor(std::move(second));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    rig.settle();
    // Three possible causes, the restore and the two callers, may together produce one refresh
    // request.
    EXPECT_EQ(rig.service.requestCount(Route::refresh), 1);
}

TEST_F(SessionTest, TheAccessTokenIsRefreshedWhenLessThanTwoMinutesAreLeft)
{
    // Set before registering so the first access token already has this lifetime. The steps below
    // then leave 300 - 179 = 121, 300 - 180 = 120 and 300 - 181 = 119 seconds; just the last is
    // under the limit of 120, so exactly two minutes left still counts as enough.
    rig.service.accessTokenLifetimeSeconds = 300;
    registerAndSettle();
    const int before = rig.service.requestCount(Route::refresh);
    rig.clock.advance(179s); // 121 s left
    accessToken();
    rig.clock.advance(1s); // exactly 120 s left
    accessToken();
    EXPECT_EQ(rig.service.requestCount(Route::refresh), before);
    rig.clock.advance(1s); // 119 s left
    accessToken();
    EXPECT_EQ(rig.service.requestCount(Route::refresh), before + 1);
}

TEST_F(SessionTest, ARotatedRefreshTokenIsStoredAndARepeatedOneIsNot)
{
    registerAndSettle();
    const QString first = *storedRefreshToken();
    rig.service.rotateRefreshTokens = true;
    rig.clock.advance(900s);
    accessToken();
    const QString rotated = *storedRefreshToken();
    EXPECT_NE(rotated, first);

    rig.service.rotateRefreshTokens = false;
    rig.keychain.unavailable = true; // a write now would fail and log SEVERE
    LogCapture log;
    rig.clock.advance(900s);
    // The refresh succeeds although the keychain cannot be written: the service repeated the same
    // refresh token, so no write is attempted and nothing severe is logged.
    EXPECT_TRUE(accessToken());
    EXPECT_TRUE(log.messages(LogLevel::Severe).isEmpty());
}

TEST_F(SessionTest, RefreshRepliesWithoutAUsableAccessTokenChangeNothing)
{
    registerAndSettle();
    const auto before = accessToken();
    const QString refreshBefore = *storedRefreshToken();
    rig.clock.advance(900s);
    // An empty object, an access token of the wrong type, and two replies whose access token is
    // fine but whose other field has the wrong type. The last two show that a reply is taken whole
    // or not at all.
    for (const char* body : {R"({})", R"({"access_token":5})", R"({"access_token":"x","refresh_token":7})",
                             R"({"access_token":"x","expires_in":"soon"})"}) {
        rig.service.failNext(Route::refresh, HttpReply::bytes(200, QByteArray(body)));
        // The older token is still handed out although its refresh is due, so callers see no gap
        // while the service misbehaves.
        EXPECT_EQ(accessToken(), before) << body;
        EXPECT_TRUE(session().isSignedIn()) << body;
    }
    // The third reply carried a refresh token of the wrong type; the stored one must not have been
    // replaced or removed by it.
    EXPECT_EQ(*storedRefreshToken(), refreshBefore);
}

TEST_F(SessionTest, ARejectedRefreshForcesSignOut)
{
    // Both statuses end the session, so each pass needs a rig of its own with a signed-in account.
    for (int status : {401, 400}) {
        AccountSessionRig fresh;
        ASSERT_TRUE(fresh.registerAccount(kEmail, kPassword).ok());
        fresh.settle();
        bool cleanupRan = false;
        fresh.session().setPreSignOutCleanup([&]() -> QCoro::Task<> {
            cleanupRan = true;
            co_return;
        });
        fresh.states.clear();
        LogCapture log;
        fresh.service.failNext(Route::refresh, HttpReply::error(status, QStringLiteral("invalid_refresh_token")));
        fresh.clock.advance(900s);
        EXPECT_FALSE(QCoro::waitFor(fresh.session().getAccessToken())) << status;
        ASSERT_EQ(fresh.states.size(), 1u) << status;
        EXPECT_FALSE(fresh.states[0].isSignedIn());
        EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("refresh 被拒（HTTP %1 invalid_refresh_token），触发本地登出").arg(status)));
        // A forced sign-out stays local: the cleanup hook does not run and no logout request is
        // sent. The device side is still wiped in full, as the checks on keychain, preferences and
        // trust below show.
        EXPECT_FALSE(cleanupRan);
        EXPECT_EQ(fresh.service.requestCount(Route::logout), 0);
        EXPECT_FALSE(fresh.keychain.peek(TokenStore::kRefreshTokenItem));
        EXPECT_FALSE(fresh.keychain.peek(ZkKeyStore::kRecordItem));
        EXPECT_FALSE(fresh.preferences.contains(TokenStore::kProfileKey));
        EXPECT_EQ(fresh.trustRemovals.size(), 1u);
    }
}

TEST_F(SessionTest, OutagesAndStallsKeepTheSession)
{
    registerAndSettle();
    const auto before = accessToken();
    rig.clock.advance(900s);
    // The clock is moved once for both passes. A failed refresh leaves the token due, so the
    // second call asks the service again and meets the 429, as the logged status proves.
    for (int status : {503, 429}) {
        LogCapture log;
        rig.service.failNext(Route::refresh, HttpReply::bytes(status, {}));
        EXPECT_EQ(accessToken(), before) << status;
        EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("刷新遇服务端暂时不可用（HTTP %1），保持登录态").arg(status)));
    }

    LogCapture log;
    rig.service.failNext(Route::refresh, HttpReply::stall());
    auto pending = session().getAccessToken();
    // The request must have reached the service before the clock moves; otherwise the advance
    // could pass before there is a running request to time out.
    ASSERT_TRUE(waitUntil([&] { return rig.service.http().stalledCount() == 1; }));
    rig.clock.advance(10s);
    EXPECT_EQ(QCoro::waitFor(std::move(pending)), before);
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("刷新遇网络错误，保持登录态")));
    EXPECT_TRUE(session().isSignedIn());

    // After a restart there is no access token until a refresh succeeds.
    rig.restart();
    rig.run(session().restoreSession());
    rig.service.failAlways(Route::refresh, HttpReply::bytes(503, {}));
    rig.settle();
    // Being signed in and holding an access token are separate things: the restored session stays,
    // but with no earlier token in memory there is nothing to fall back on while the service
    // answers 503.
    EXPECT_FALSE(accessToken());
    EXPECT_TRUE(session().isSignedIn());
}

TEST_F(SessionTest, SignOutRunsInOrderAndStopsWaitingForTheCleanupAfterEightSeconds)
{
    registerAndSettle();
    const QString accountId = session().state().profile()->accountId();
    const QString access = *accessToken();
    QStringList order;
    session().setPreSignOutCleanup([&]() -> QCoro::Task<> {
        // The session is still whole here: both tokens work.
        // Awaited apart from the assertions: g++ 12 miscompiles co_await inside their conditions.
        const std::optional<QString> accessInCleanup = co_await session().getAccessToken();
        const std::optional<QString> clipboardInCleanup = co_await session().getClipboardToken();
        order << QStringLiteral("cleanup");
        EXPECT_EQ(accessInCleanup, access);
        EXPECT_TRUE(clipboardInCleanup);
        // Sleeps longer than the eight seconds the sign-out allows, so the entry after it must be
        // missing from the order compared below.
        co_await rig.clock.sleep(10s);
        order << QStringLiteral("cleanup finished");
    });
    session().setOnSignOut([&]() -> QCoro::Task<> {
        order << QStringLiteral("onSignOut");
        // By the time this hook runs the session has ended, so no clipboard token may be given
        // out, unlike in the cleanup hook above.
        const std::optional<QString> clipboardAfterEnd = co_await session().getClipboardToken();
        EXPECT_FALSE(clipboardAfterEnd);
    });
    QObject::connect(&session(), &OrvantaAccountSession::stateChanged, [&] { order << QStringLiteral("signed out"); });
    rig.states.clear();

    LogCapture log;
    auto signingOut = session().signOut();
    // Waits for a pending timer as well as for the hook's entry, because advancing the clock
    // before the timers exist would not count towards the limit.
    ASSERT_TRUE(waitUntil([&] { return order.contains(QStringLiteral("cleanup")) && rig.clock.pendingTimers() > 0; }));
    // 7999 ms must still hold the sign-out back; the extra 1 ms makes 8000 and releases it. The
    // two steps pin the limit from both sides.
    rig.clock.advance(7999ms);
    EXPECT_FALSE(order.contains(QStringLiteral("onSignOut")));
    rig.clock.advance(1ms);
    QCoro::waitFor(std::move(signingOut));

    // Comparing the whole list checks three things together: the cleanup was abandoned, the
    // sign-out hook came after it, and the signed-out event came last.
    EXPECT_EQ(order, (QStringList {QStringLiteral("cleanup"), QStringLiteral("onSignOut"), QStringLiteral("signed out")}));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("登出前服务端清理失败（忽略）: ")));
    EXPECT_EQ(rig.trustRemovals, (std::vector<std::optional<QString>> {accountId}));
    // Awaited because signOut may return before the logout request arrives. It must carry the
    // access token that was valid before the sign-out.
    ASSERT_TRUE(waitUntil([&] { return rig.service.loggedOut().contains(access); }));
    EXPECT_FALSE(storedRefreshToken());
    EXPECT_FALSE(storedRecord());
    EXPECT_FALSE(accessToken());

    // Already signed out: the whole sequence again, with one more signed-out event.
    session().setPreSignOutCleanup({});
    session().setOnSignOut({});
    rig.states.clear();
    rig.run(session().signOut());
    ASSERT_EQ(rig.states.size(), 1u);
    EXPECT_FALSE(rig.states[0].isSignedIn());
    // With nobody signed in there is no account id to pass, so trust removal is asked for with
    // nullopt.
    EXPECT_EQ(rig.trustRemovals.back(), std::nullopt);
}

TEST_F(SessionTest, HookAndTrustFailuresNeverStopASignOut)
{
    registerAndSettle();
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is therefore kept in the task and surfaces where the session awaits it, not at the
    // call of the hook.
    session().setPreSignOutCleanup([]() -> QCoro::Task<> {
        throw std::runtime_error("relay down");
        co_return;
    });
    session().setOnSignOut([]() -> QCoro::Task<> {
        throw std::runtime_error("peer stuck");
        co_return;
    });
    LogCapture log;
    rig.run(session().signOut());
    EXPECT_FALSE(session().isSignedIn());
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("登出前服务端清理失败（忽略）: relay down")));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("signOut 钩子异常（忽略）: peer stuck")));
}

TEST_F(SessionTest, ALegacyAccountIsUpgradedOnceAndNeverDowngradedAgain)
{
    rig.service.addLegacyAccount(kEmail, kPassword);
    EXPECT_TRUE(rig.run(session().signIn(kEmail, kPassword)).ok());
    rig.settle();
    const auto logins = rig.service.requestsTo(Route::login);
    ASSERT_EQ(logins.size(), 1u);
    // A version 0 account is the case in which the password itself goes to the service; this one
    // request must both sign in and move the account to version 1.
    EXPECT_EQ(logins[0].json()["password"], json::toStd(kPassword));
    EXPECT_EQ(rig.service.account(kEmail)->authVersion, 1);
    EXPECT_TRUE(storedRecord());

    // Signing out removes the key record, yet the device must still know that this address was
    // upgraded, or the refusal below could not happen.
    rig.run(session().signOut());
    // A service that offers the password path again for an address this device knows upgraded.
    FakeAccountService::Account& account = *rig.service.account(kEmail);
    account.authVersion = 0;
    account.password = kPassword;
    rig.service.http().clearRequests();
    EXPECT_EQ(rig.run(session().signIn(kEmail, kPassword)).error(), AuthErrorType::keyUnavailable);
    // The refusal comes before any login request, so the password is not sent to a service that
    // claims the account is back at version 0.
    EXPECT_EQ(rig.service.requestCount(Route::login), 0);
}

TEST_F(SessionTest, AnUpgradeThatLostTheRaceEndsAsAnOrdinaryLogin)
{
    rig.service.addLegacyAccount(kEmail, kPassword);
    // Another device upgrades the account first, with the same password and a new salt.
    const QByteArray salt(16, '\x33');
    const KdfParams kdf = KdfParams::forNewCredentials();
    // The same password with another salt gives another master key. The authentication hash and
    // the wrapped user key below both come from it, so this device can sign in only after it has
    // learned the new salt.
    const SecretBytes master = deriveMasterKey(kPassword, salt, kdf);
    FakeAccountService::Account& account = *rig.service.account(kEmail);
    // This device's prelogin still saw version 0; its upgrade then meets the other device's.
    rig.service.failNext(Route::prelogin, HttpReply::json(200, Json {{"auth_version", 0}, {"kdf_version", 1},
                                                                     {"kdf", account.kdf}, {"salt", json::toStd(account.salt)}}));
    rig.service.failNext(Route::login, HttpReply::error(409, QStringLiteral("already_upgraded")));
    // From here on the account is as the other device left it. The prelogin reply queued above was
    // built from the old values, so these changes do not reach it.
    account.authVersion = 1;
    account.password.clear();
    account.salt = base64::encode(salt);
    account.authHash = base64::encode(deriveAuthHash(master).view().toByteArray());
    account.protectedUserKey = wrapUserKey(deriveKek(master), zkRandomBytes(32));
    account.userKeyId = QStringLiteral("uk_other");

    LogCapture log;
    EXPECT_TRUE(rig.run(session().signIn(kEmail, kPassword)).ok());
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("v0 upgrade lost the race, re-prelogin as v1")));
    // The first prelogin got the stale version 0 reply, the second the true one. The salt and key
    // id in the record then show that the second was used.
    EXPECT_EQ(rig.service.requestCount(Route::prelogin), 2);
    EXPECT_EQ(storedRecord()->salt, salt);
    EXPECT_EQ(storedRecord()->keys.context().userKeyId, QStringLiteral("uk_other"));

    // A 409 with another code ends with that code.
    AccountSessionRig other;
    other.service.addLegacyAccount(kEmail, kPassword);
    // The same status as in the lost race, but another code: the session must decide by the code
    // and not start a second prelogin for every 409.
    other.service.failNext(Route::login, HttpReply::error(409, QStringLiteral("conflict")));
    EXPECT_EQ(other.run(other.session().signIn(kEmail, kPassword)).error(), AuthErrorType::unknown);
}

TEST_F(SessionTest, ASecondFactorFailsTheSignInWithoutAnEvent)
{
    existingAccount();
    rig.service.account(kEmail)->mfaRequired = true;
    // The password is right, so the service gets as far as asking for the second factor; even then
    // nothing may be stored or announced.
    EXPECT_EQ(rig.run(session().signIn(kEmail, kPassword)).error(), AuthErrorType::mfaRequired);
    EXPECT_TRUE(rig.states.empty());
    EXPECT_FALSE(storedRecord());
    EXPECT_FALSE(session().isSignedIn());
}

TEST_F(SessionTest, ResetWhileSignedOutAdoptsNothing)
{
    existingAccount();
    const QString newPassword = QStringLiteral("new password");
    const qsizetype logoutsBefore = rig.service.loggedOut().size();
    EXPECT_TRUE(rig.run(session().resetPassword(FakeAccountService::kCode, kEmail, newPassword)).ok());
    rig.settle();
    EXPECT_TRUE(rig.states.empty());
    EXPECT_FALSE(session().isSignedIn());
    // The service opens a session as part of the reset. As nobody was signed in, that session is
    // not adopted but logged out, which accounts for the one extra logout.
    EXPECT_EQ(rig.service.loggedOut().size(), logoutsBefore + 1);
    EXPECT_FALSE(storedRecord());
    EXPECT_TRUE(rig.run(session().signIn(kEmail, newPassword)).ok());
}

TEST_F(SessionTest, ResetOfTheSignedInAccountKeepsTheSessionAndTheNewRecord)
{
    registerAndSettle();
    const auto access = accessToken();
    const QString oldKeyId = storedRecord()->keys.context().userKeyId;
    rig.states.clear();
    LogCapture log;
    EXPECT_TRUE(rig.run(session().resetPassword(FakeAccountService::kCode, kEmail, QStringLiteral("new password"))).ok());
    rig.settle();
    EXPECT_TRUE(rig.states.empty());
    // Resetting one's own password keeps the running session with its access token and raises no
    // event, while the stored record moves to the new user key.
    EXPECT_EQ(accessToken(), access);
    EXPECT_NE(storedRecord()->keys.context().userKeyId, oldKeyId);
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("user_key_id changed for current account; old clipboard keys are void")));
}

TEST_F(SessionTest, DeletionSignsOut)
{
    // Nobody is signed in, so the call fails on the device and no deletion request leaves it.
    EXPECT_EQ(rig.run(session().deleteAccount(FakeAccountService::kCode)).error(), AuthErrorType::invalidCredentials);
    EXPECT_EQ(rig.service.requestCount(Route::deleteMe), 0);

    registerAndSettle();
    EXPECT_EQ(rig.run(session().deleteAccount(QStringLiteral("000000"))).error(), AuthErrorType::invalidCode);
    // A wrong code must not cost the user the session; it ends only once the service has accepted
    // the deletion.
    EXPECT_TRUE(session().isSignedIn());

    rig.states.clear();
    EXPECT_TRUE(rig.run(session().deleteAccount(FakeAccountService::kCode)).ok());
    ASSERT_EQ(rig.states.size(), 1u);
    EXPECT_FALSE(rig.states[0].isSignedIn());
    EXPECT_FALSE(rig.service.account(kEmail));
}

TEST_F(SessionTest, CodesAreSentAndTransportFailuresAreNetworkErrors)
{
    EXPECT_TRUE(rig.run(session().forgotPassword(kEmail)).ok());
    EXPECT_EQ(rig.service.lastRequest(Route::sendCode)->json()["purpose"], "reset_password");
    // Qt sends a request once more when a kept-alive connection closes before answering.
    rig.service.failNext(Route::sendCode, HttpReply::close(), 3);
    EXPECT_EQ(rig.run(session().sendCode(kEmail, QStringLiteral("register"))).error(), AuthErrorType::network);
}

TEST_F(SessionTest, TheRecordIsHandedOutOnlyForTheSignedInAccount)
{
    registerAndSettle(QStringLiteral("first@example.org"));
    EXPECT_TRUE(rig.run(session().clipboardAccountRecord()));
    // Another account's record on this device (a reset of a different account while signed in
    // keeps the session but stores that account's record).
    ZkKeyStore store(rig.keychain, rig.preferences);
    std::optional<ZkAccountRecord> record = rig.run(store.readRecord());
    ClipboardAccountContext foreign = record->keys.context();
    // Only the account id differs; the email and the keys stay the same. The record must therefore
    // be refused because of the id, and a comparison by email would wrongly pass.
    foreign.accountId = QStringLiteral("someone-else");
    ZkAccountRecord other {record->email, ClipboardAccountKeys(foreign, record->keys.kwrap().clone(),
                                                               record->keys.kauthSeed().clone()),
                           record->protectedUserKey, record->salt, record->kdf, false};
    rig.run(store.writeRecord(other));
    EXPECT_FALSE(rig.run(session().clipboardAccountRecord()));
}

TEST_F(SessionTest, ALateMeReplyNeverOverwritesANewerAccount)
{
    existingAccount(QStringLiteral("first@example.org"));
    existingAccount(QStringLiteral("second@example.org"));
    rig.service.account(QStringLiteral("first@example.org"))->nickname = QStringLiteral("Late");

    rig.service.failNext(Route::getMe, HttpReply::stall());
    EXPECT_TRUE(rig.run(session().signIn(QStringLiteral("first@example.org"), kPassword)).ok());
    // The first account's profile request has to be under way before the sign-out, so that its
    // reply can arrive after the second account has taken over.
    ASSERT_TRUE(waitUntil([&] { return rig.service.http().stalledCount() == 1; }));
    rig.run(session().signOut());
    EXPECT_TRUE(rig.run(session().signIn(QStringLiteral("second@example.org"), kPassword)).ok());
    rig.settle();
    // Taken after the second account has settled, so any further event could come only from the
    // late reply.
    const std::size_t events = rig.states.size();

    Json late {{"account_id", "whatever"}, {"email", "first@example.org"}, {"nickname", "Late"}};
    rig.service.http().answerStalled(HttpReply::json(200, late));
    rig.settle();
    EXPECT_EQ(rig.states.size(), events);
    EXPECT_EQ(session().state().profile()->email(), QStringLiteral("second@example.org"));
    // The stored profile is checked as well as the one in memory: a late write there would show up
    // only at the next restore.
    EXPECT_FALSE(rig.preferences.getString(TokenStore::kProfileKey)->contains(QStringLiteral("Late")));
}

TEST_F(SessionTest, AProposedKdfUpgradeRewritesTheRecordOnlyForTheSameSession)
{
    existingAccount();
    rig.service.account(kEmail)->kdfUpgradeProposal = Json {{"alg", "argon2id"}, {"m", 131072}, {"t", 3}, {"p", 4}};
    EXPECT_TRUE(rig.run(session().signIn(kEmail, kPassword)).ok());
    EXPECT_EQ(storedRecord()->kdf.m, 65536) << "the sign-in does not wait for the upgrade";
    // The upgrade runs after the sign-in has returned, so the record is polled until m goes from
    // 65536 to 131072.
    ASSERT_TRUE(waitUntil([&] { return storedRecord() && storedRecord()->kdf.m == 131072; }));
    EXPECT_EQ(rig.service.account(kEmail)->kdf["m"], 131072);
    EXPECT_EQ(storedRecord()->salt, *base64::decode(rig.service.account(kEmail)->salt));
    EXPECT_EQ(rig.service.requestCount(Route::kdfUpgrade), 1);
    EXPECT_TRUE(rig.run(session().signIn(kEmail, kPassword)).ok()) << "the new credentials sign in";

    // Signed out while the service takes the new credentials: the record stays gone.
    rig.run(session().signOut());
    // The first part left t at 3, so t = 4 makes this proposal differ from the current parameters
    // and an upgrade is due again.
    rig.service.account(kEmail)->kdfUpgradeProposal = Json {{"alg", "argon2id"}, {"m", 131072}, {"t", 4}, {"p", 4}};
    rig.service.failNext(Route::kdfUpgrade, HttpReply::stall());
    EXPECT_TRUE(rig.run(session().signIn(kEmail, kPassword)).ok());
    ASSERT_TRUE(waitUntil([&] { return rig.service.http().stalledCount() == 1; }));
    rig.run(session().signOut());
    // The service reports success only after the sign-out. Writing the record now would bring back
    // keys on a device where nobody is signed in.
    rig.service.http().answerStalled(HttpReply::json(200, Json::object()));
    rig.settle();
    EXPECT_FALSE(storedRecord());
}

TEST_F(SessionTest, TheSigningKeysAreFetchedOnceADayAndOlderSetsServeWhileTheServiceIsDown)
{
    registerAndSettle();
    // Taken before the rig's clock moves. Further down it is checked against the cached set at the
    // system clock's time, which the advances here do not touch.
    const QString token = *accessToken();
    EXPECT_EQ(rig.service.requestCount(Route::jwks), 1);
    rig.clock.advance(23h);
    EXPECT_FALSE(rig.run(session().ensureJwks())->isEmpty());
    EXPECT_EQ(rig.service.requestCount(Route::jwks), 1);
    // 23 + 2 = 25 hours since the first fetch, past the one-day limit, whereas the 23 hours before
    // were still within it.
    rig.clock.advance(2h);
    rig.run(session().ensureJwks());
    EXPECT_EQ(rig.service.requestCount(Route::jwks), 2);

    // The service is down: the set in memory serves; after a restart the cached one does.
    rig.service.failAlways(Route::jwks, HttpReply::bytes(503, {}));
    EXPECT_TRUE(rig.run(session().ensureJwks(true)));
    rig.restart();
    const auto cached = rig.run(session().ensureJwks());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->keys().count(FakeAccountService::kKid), 1u);
    // The cached set kept its fetch time: it is fresh and no fetch happens.
    const int before = rig.service.requestCount(Route::jwks);
    rig.run(session().ensureJwks());
    EXPECT_EQ(rig.service.requestCount(Route::jwks), before);

    // A token of the service verifies against the set.
    EXPECT_TRUE(cached->verify(token, JwtExpectations {session().config().issuer(), QStringLiteral("tavlimo"),
                                                       QDateTime::currentSecsSinceEpoch()})
                    .valid());

    // With the cache removed, the session restarted and the service still answering 503, no source
    // of keys is left, and the result is empty.
    rig.preferences.remove(TokenStore::kJwksCacheKey);
    rig.restart();
    EXPECT_FALSE(rig.run(session().ensureJwks()));
}

TEST_F(SessionTest, AnswersNestedTooDeepAreRefusedWhole)
{
    // 400 KB of nesting inside otherwise usable answers: each read as an answer that is no JSON.
    existingAccount();
    rig.service.failNext(Route::login, HttpReply::bytes(200, nestedObject(200'000, R"("auth_version":1)")));
    const AuthResult signIn = rig.run(session().signIn(kEmail, kPassword));
    // The answer also holds a usable field, so a reader that picked out what it could would go on;
    // the session must report a server error instead.
    EXPECT_EQ(signIn.error(), AuthErrorType::server);
    EXPECT_TRUE(rig.states.empty());
    EXPECT_FALSE(storedRefreshToken());

    ASSERT_TRUE(rig.run(session().signIn(kEmail, kPassword)).ok());
    rig.settle();
    // The real key set is placed inside the nested document, so the nesting alone is the reason
    // for refusing it.
    const QByteArray keys = "\"keys\":" + json::dumpUtf8(rig.service.jwksDocument()["keys"]);
    rig.service.failAlways(Route::jwks, HttpReply::bytes(200, nestedObject(200'000, keys)));
    const auto inMemory = rig.run(session().ensureJwks(true));
    ASSERT_TRUE(inMemory);
    EXPECT_EQ(inMemory->keys().count(FakeAccountService::kKid), 1u);
    // The refused document never reached the cache: the set read back after a restart is the
    // one fetched at sign-in.
    rig.restart();
    // Read straight from the cache, because the service still sends the nested document.
    const auto cached = rig.run(session().loadJwksFromCache());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->keys().count(FakeAccountService::kKid), 1u);
    EXPECT_FALSE(rig.preferences.getString(TokenStore::kJwksCacheKey)->contains(QStringLiteral("[[")));
}

TEST_F(SessionTest, TheClipboardTokenFollowsTheSession)
{
    EXPECT_FALSE(rig.run(session().getClipboardToken()));
    registerAndSettle();
    auto first = session().getClipboardToken();
    auto second = session().getClipboardToken();
    const auto a = QCoro::waitFor(std::move(first));
    EXPECT_TRUE(a);
    EXPECT_EQ(QCoro::waitFor(std::move(second)), a);
    // Both calls were started before either was awaited, so they must share one request.
    EXPECT_EQ(rig.service.requestCount(Route::clipboardToken), 1);

    rig.clock.advance(300s); // past the clipboard token's lifetime
    // A 403 gives an empty result while the 503 below throws, so callers can tell a refusal from
    // an outage worth retrying.
    rig.service.failNext(Route::clipboardToken, HttpReply::error(403, QStringLiteral("forbidden")));
    EXPECT_FALSE(rig.run(session().getClipboardToken()));
    rig.service.failNext(Route::clipboardToken, HttpReply::bytes(503, {}));
    EXPECT_TRUE(waitForThrow<ClipboardTokenTransientException>(session().getClipboardToken()));
    // Neither failure may stick: with the service answering again, the next call gets a token.
    EXPECT_TRUE(rig.run(session().getClipboardToken()));

    rig.run(session().signOut());
    EXPECT_FALSE(rig.run(session().getClipboardToken()));
}

TEST_F(SessionTest, TheLogOfAWholeSignInHoldsNoSecret)
{
    // Starts before registration, so the log covers registering, signing out, signing in again and
    // a failed refresh.
    LogCapture log;
    registerAndSettle();
    rig.run(session().signOut());
    ASSERT_TRUE(rig.run(session().signIn(kEmail, kPassword)).ok());
    rig.settle();
    rig.service.failNext(Route::refresh, HttpReply::bytes(503, {}));
    rig.clock.advance(900s);
    accessToken();

    const FakeAccountService::Account& account = *rig.service.account(kEmail);
    const ZkAccountRecord record = *storedRecord();
    // The two raw keys are compared in URL-safe Base64, as their bytes would not be found as text
    // in a log.
    QStringList secrets {kPassword, account.authHash, account.protectedUserKey, *storedRefreshToken(), *accessToken(),
                         base64::encode(record.keys.kwrap().view().toByteArray(), base64::Alphabet::UrlSafe, false),
                         base64::encode(record.keys.kauthSeed().view().toByteArray(), base64::Alphabet::UrlSafe, false)};
    // Each request body is searched for as one whole string. The empty object is skipped, since
    // two braces could appear in any harmless message.
    for (const HttpRequest& request : rig.service.http().requests())
        if (!request.body.isEmpty() && request.body != "{}")
            secrets << QString::fromUtf8(request.body);
    for (const QString& secret : secrets)
        EXPECT_FALSE(log.mentions(secret)) << secret.left(12).toStdString();
    // Without this check the test would pass on an empty log, which mentions no secret because it
    // mentions nothing.
    EXPECT_FALSE(log.messages().isEmpty());
}
