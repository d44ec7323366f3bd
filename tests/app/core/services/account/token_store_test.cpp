/*
 * Checks how the token store splits its data between two in-memory back ends: the refresh token
 * goes to the keychain, while the profile and the key-set cache are kept as JSON text in the
 * preferences. Tests write through the store and inspect the back ends, or plant raw text in the
 * preferences and read it back through the store.
 */
#include "app/core/services/account/token_store.h"

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "tests/support/log_capture.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;

class TokenStoreTest : public ::testing::Test {
protected:
    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    // Declared last because it is built from the two stores above.
    TokenStore store {keychain, preferences};
};

TEST_F(TokenStoreTest, ARefusedKeychainWriteGivesFalseAndWritesNothingElsewhere)
{
    test::LogCapture log;
    keychain.unavailable = true;
    EXPECT_FALSE(QCoro::waitFor(store.writeRefreshToken(QStringLiteral("rt-secret"))));
    EXPECT_EQ(log.messages(LogLevel::Severe).size(), 1);
    EXPECT_TRUE(log.contains(LogLevel::Severe, QStringLiteral("secure storage 写 refresh token 失败（不降级明文）: ")));
    EXPECT_FALSE(log.mentions(QStringLiteral("rt-secret")));
    // A failed keychain write must not fall back to the preferences, where the token would lie in
    // plain text.
    EXPECT_TRUE(preferences.keys().isEmpty());
    EXPECT_FALSE(QCoro::waitFor(store.readRefreshToken()));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("读取 refresh token 失败: ")));
}

TEST_F(TokenStoreTest, ProfileReadsStrictly)
{
    // A missing or null display name is tolerated, but an object without the account id and email
    // yields no profile.
    struct Case { const char* text; bool readable; };
    const Case cases[] = {
        {"{}", false},
        {"not json", false},
        {R"({"accountId":"a","email":"e@x"})", true}, // no display name
        {R"({"accountId":"a","email":"e@x","displayName":null})", true},
    };
    for (const auto& c : cases) {
        preferences.setString(TokenStore::kProfileKey, QString::fromUtf8(c.text));
        const auto profile = QCoro::waitFor(store.readProfile());
        EXPECT_EQ(profile.has_value(), c.readable) << c.text;
        if (profile)
            EXPECT_FALSE(profile->displayName());
    }
    QCoro::waitFor(store.writeProfile(AccountProfile(QStringLiteral("a"), QStringLiteral("e@x"), QStringLiteral("N"))));
    EXPECT_EQ(QCoro::waitFor(store.readProfile())->displayName(), QStringLiteral("N"));
}

TEST_F(TokenStoreTest, JwksCacheTruncatesAFractionalFetchTime)
{
    // The fraction is cut off, not rounded: .75 would otherwise give 1700000000124.
    preferences.setString(TokenStore::kJwksCacheKey, QStringLiteral(R"({"doc":{"keys":[]},"fetchedAt":1700000000123.75})"));
    EXPECT_EQ(QCoro::waitFor(store.readJwks())->fetchedAtMs, 1700000000123);
    preferences.setString(TokenStore::kJwksCacheKey, QStringLiteral(R"({"doc":[],"fetchedAt":1})"));
    // `doc` has to be an object; an array makes the whole cache entry unreadable.
    EXPECT_FALSE(QCoro::waitFor(store.readJwks()));

    QCoro::waitFor(store.writeJwks(Json {{"keys", Json::array()}}, 42));
    EXPECT_EQ(preferences.getString(TokenStore::kJwksCacheKey), QStringLiteral(R"({"doc":{"keys":[]},"fetchedAt":42})"));
}

TEST_F(TokenStoreTest, ClearAllDeletesTheTokenEvenWithoutAProfileAndKeepsTheKeyCache)
{
    // No profile is written first, so clearAll must not depend on finding one before it deletes
    // the token.
    QCoro::waitFor(store.writeRefreshToken(QStringLiteral("rt")));
    QCoro::waitFor(store.writeJwks(Json {{"keys", Json::array()}}, 1));
    QCoro::waitFor(store.clearAll());
    EXPECT_FALSE(keychain.peek(TokenStore::kRefreshTokenItem));
    EXPECT_TRUE(preferences.contains(TokenStore::kJwksCacheKey));
}
