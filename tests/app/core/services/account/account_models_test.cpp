/*
 * Checks the name shown for an account profile, the profile's JSON form in both directions, and
 * the result value of account calls. The tests are independent and build their own values; the
 * tables print the input of a failing row.
 */
#include "app/core/services/account/account_models.h"

#include <gtest/gtest.h>

using namespace tavlimo;

TEST(AccountProfile, ShownNamePrefersTheNicknameThenTheLocalPart)
{
    struct Case { const char* email; std::optional<QString> displayName; const char* shown; };
    const Case cases[] = {
        {"ann@example.org", QStringLiteral("  Annie "), "Annie"},
        {"ann@example.org", QStringLiteral("   "), "ann"},
        {"ann@example.org", std::nullopt, "ann"},
        {"a@example.org", std::nullopt, "a"},
        {"@example.org", std::nullopt, "@example.org"}, // "@" first: the whole address
        {"no-at-sign", std::nullopt, "no-at-sign"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountProfile(QStringLiteral("acc"), QString::fromUtf8(c.email), c.displayName).shownName(),
                  QString::fromUtf8(c.shown))
            << c.email;
}

TEST(AccountProfile, JsonWritesNullForAnAbsentNicknameAndReadsStrictly)
{
    const AccountProfile profile(QStringLiteral("acc-1"), QStringLiteral("ann@example.org"));
    // Compares the complete text, so the order of the keys is fixed along with the explicit null.
    EXPECT_EQ(json::dump(profile.toJson()), QStringLiteral(R"({"accountId":"acc-1","email":"ann@example.org","displayName":null})"));
    EXPECT_EQ(AccountProfile::fromJson(profile.toJson()), profile);

    struct Case { const char* text; bool readable; };
    // An absent displayName is fine, but one of the wrong type refuses the whole profile instead
    // of being dropped.
    const Case cases[] = {
        {R"({"accountId":"a","email":"e"})", true},
        {R"({"accountId":"a","email":"e","displayName":"N"})", true},
        {R"({})", false},
        {R"({"accountId":1,"email":"e"})", false},
        {R"({"accountId":"a","email":"e","displayName":5})", false},
        {R"(["a","e"])", false},
    };
    // The parse result is dereferenced unchecked, so every row has to be well-formed JSON; the
    // rows vary in shape and types, not in syntax.
    for (const auto& c : cases)
        EXPECT_EQ(AccountProfile::fromJson(*json::parse(QByteArray(c.text))).has_value(), c.readable) << c.text;
}

TEST(AuthResult, OkCarriesNoError)
{
    EXPECT_TRUE(AuthResult::success().ok());
    EXPECT_EQ(AuthResult::fail(AuthErrorType::mfaRequired).error(), AuthErrorType::mfaRequired);
    EXPECT_FALSE(AuthResult::fail(AuthErrorType::network).ok());
    EXPECT_EQ(authErrorTypeName(AuthErrorType::invalidCredentials), QStringLiteral("invalidCredentials"));
}
