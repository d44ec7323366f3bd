// The rules every account page shares: the e-mail format, the failure texts, the code field
// and the password bounds.
#include "app/features/account/account_ui.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Exercises the AccountUi helpers as plain functions, with no window, session or service behind
// them. The first three tests walk tables of input and expected result and print the failing row's
// input or kind, while the last calls the length check directly. The tests share no state.
// Expected failure texts come from AppLocalizations rather than literals, so a reworded
// translation passes while a kind mapped to another text fails.
TEST(AccountUi, EmailFormat)
{
    // Blanks around the address are tolerated but blanks inside it are not. The last row holds two
    // lines, so a check that is content with one matching line fails here.
    const std::pair<const char*, bool> cases[] = {
        {"anna@example.com", true},
        {"  anna@example.com \t", true},
        {"a@b.c", true},
        {"anna@example", false},
        {"anna@@example.com", false},
        {"an na@example.com", false},
        {"anna@exa mple.com", false},
        {"@example.com", false},
        {"anna@.com", false},
        {"", false},
        {"   ", false},
        {"anna@example.com\nx@y.z", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(AccountUi::isValidEmail(QString::fromUtf8(text)), valid) << text;
}

TEST(AccountUi, EveryFailureKindHasItsText)
{
    const AppLocalizations& en = AppLocalizations::lookup(u"en");
    // Kinds without a text of their own, `none` among them, share the network text. The loop
    // covers only the rows listed, so a new kind is checked once it has a row here.
    const std::pair<AuthErrorType, QString> cases[] = {
        {AuthErrorType::invalidCredentials, en.accountErrorInvalidCredentials()},
        {AuthErrorType::invalidCode, en.accountErrorCodeInvalid()},
        {AuthErrorType::emailTaken, en.accountErrorEmailTaken()},
        {AuthErrorType::emailNotFound, en.accountErrorEmailNotFound()},
        {AuthErrorType::rateLimited, en.accountErrorTooManyAttempts()},
        {AuthErrorType::mfaRequired, en.accountErrorMfaUnsupported()},
        {AuthErrorType::passwordPolicy, en.accountErrorPasswordLength()},
        {AuthErrorType::none, en.accountErrorNetwork()},
        {AuthErrorType::network, en.accountErrorNetwork()},
        {AuthErrorType::recoveryCodeInvalid, en.accountErrorNetwork()},
        {AuthErrorType::recoveryNotEnabled, en.accountErrorNetwork()},
        {AuthErrorType::upgradeRequired, en.accountErrorNetwork()},
        {AuthErrorType::keyUnavailable, en.accountErrorNetwork()},
        {AuthErrorType::server, en.accountErrorNetwork()},
        {AuthErrorType::unknown, en.accountErrorNetwork()},
        {AuthErrorType::serviceNotConfigured, en.accountErrorServiceNotConfigured()},
    };
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(AccountUi::errorMessage(en, kind), text) << authErrorTypeName(kind).toStdString();
}

TEST(AccountUi, CodeFieldKeepsAtMostSixDigits)
{
    // Digits are picked out before the cut to six: "12a3-4 5" has eight characters and still
    // yields 12345, whereas cutting first would leave 1234. Digits of other scripts are dropped
    // too.
    const std::pair<const char*, const char*> cases[] = {
        {"123456", "123456"}, {"1234567", "123456"}, {"12a3-4 5", "12345"}, {"abc", ""}, {"١٢٣", ""},
    };
    for (const auto& [typed, kept] : cases)
        EXPECT_EQ(AccountUi::codeDigits(QString::fromUtf8(typed)), QString::fromUtf8(kept)) << typed;
}

TEST(AccountUi, PasswordLengthCountsUtf16UnitsUntrimmed)
{
    EXPECT_FALSE(AccountUi::isAcceptedPasswordLength(QString(7, QLatin1Char('x'))));
    EXPECT_TRUE(AccountUi::isAcceptedPasswordLength(QString(8, QLatin1Char('x'))));
    // Three spaces, two letters and three spaces make 8; trimmed, the 2 left would be refused.
    EXPECT_TRUE(AccountUi::isAcceptedPasswordLength(QStringLiteral("   pw   ")));
    EXPECT_TRUE(AccountUi::isAcceptedPasswordLength(QString(128, QLatin1Char('x'))));
    EXPECT_FALSE(AccountUi::isAcceptedPasswordLength(QString(129, QLatin1Char('x'))));
    // Four emoji are eight UTF-16 units.
    EXPECT_TRUE(AccountUi::isAcceptedPasswordLength(QString::fromUtf8("😀😀😀😀")));
}

} // namespace
} // namespace tavlimo
