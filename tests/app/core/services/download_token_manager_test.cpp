/*
 * Checks the life of download tokens: each is issued for one transfer, device and client address,
 * and validation compares all three with what the request presents. Tokens can be used repeatedly
 * until their device is invalidated, which leaves other devices' tokens working. A virtual clock
 * makes the reported time predictable, and captured logs show what is written about a token.
 */
#include "app/core/services/download_token_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

TEST(DownloadTokenManager, BindsTokensToTransferDeviceAndAddress)
{
    test::VirtualClock clock;
    DownloadTokenManager tokens(clock);
    test::LogCapture logs;
    const QString token
        = tokens.generateToken(QStringLiteral("t1"), QStringLiteral("web_a"), 3 * 1048576, QStringLiteral("127.0.0.1"));
    // The pattern is a version 4 UUID in lower case without braces: the third group starts with 4
    // and the fourth with 8, 9, a or b.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(token)
            .hasMatch());
    EXPECT_TRUE(logs.contains(QStringLiteral("3.00 MB")));

    struct Case {
        QString token, address, transfer, device;
        TokenValidationResult result;
    };
    // Only a wrong address has its own result. A wrong transfer or device is reported as notFound,
    // just like an unknown token, so the caller cannot tell these apart. left(35) drops the last
    // of 36 characters, showing that a prefix does not match.
    const Case cases[] = {
        { token, "127.0.0.1", "t1", "web_a", TokenValidationResult::valid },
        { token, "127.0.0.1", "t1", "web_a", TokenValidationResult::valid }, // no use count
        { token, "192.168.1.5", "t1", "web_a", TokenValidationResult::ipMismatch },
        { token, "127.0.0.1", "t2", "web_a", TokenValidationResult::notFound },
        { token, "127.0.0.1", "t1", "web_b", TokenValidationResult::notFound },
        { token.left(35), "127.0.0.1", "t1", "web_a", TokenValidationResult::notFound },
        { "", "127.0.0.1", "t1", "web_a", TokenValidationResult::notFound },
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokens.validateToken(c.token, c.address, c.transfer, c.device), c.result)
            << toString(c.result).toStdString();
    // Checked after the validations so that their log output counts too, including that of the
    // rejected address. Even the first eight characters must not appear.
    EXPECT_FALSE(logs.mentions(token));
    EXPECT_FALSE(logs.mentions(token.left(8)));
}

TEST(DownloadTokenManager, InvalidatesOnlyTheGivenDevice)
{
    test::VirtualClock clock;
    DownloadTokenManager tokens(clock);
    const QString a1 = tokens.generateToken(QStringLiteral("t1"), QStringLiteral("a"), 1, QStringLiteral("1.1.1.1"));
    const QString a2 = tokens.generateToken(QStringLiteral("t2"), QStringLiteral("a"), 1, QStringLiteral("1.1.1.1"));
    const QString b = tokens.generateToken(QStringLiteral("t3"), QStringLiteral("b"), 1, QStringLiteral("1.1.1.1"));
    EXPECT_EQ(tokens.toString(), QStringLiteral("DownloadTokenManager(活跃令牌: 3)"));
    // Both of this device's tokens go, although they belong to different transfers. The third
    // shares their address and survives, so the device alone decides.
    tokens.invalidateTokensForDevice(QStringLiteral("a"));
    EXPECT_EQ(tokens.validateToken(a1, "1.1.1.1", "t1", "a"), TokenValidationResult::notFound);
    EXPECT_EQ(tokens.validateToken(a2, "1.1.1.1", "t2", "a"), TokenValidationResult::notFound);
    EXPECT_EQ(tokens.validateToken(b, "1.1.1.1", "t3", "b"), TokenValidationResult::valid);
    const Json stats = tokens.getStats();
    // The total falls from 3 to 1, so invalidated tokens are no longer held, not merely counted as
    // invalid.
    EXPECT_EQ(stats["totalTokens"], 1);
    EXPECT_EQ(stats["validTokens"], 1);
    EXPECT_EQ(stats["timestamp"], "2025-03-01T09:30:00.000");
}

} // namespace
} // namespace tavlimo
