/*
 * Checks which pairs of Host and Origin may upgrade to a WebSocket, and how a Host value is split
 * into name and port. A table runs through isUpgradeAllowed, where a missing Origin leaves the
 * decision to the Host alone and a present one has to match it. The second test calls
 * parseAuthority directly for the lower-casing, the default port and the IPv6 brackets.
 */
#include "app/core/services/web_server/websocket/websocket_origin_gate.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

TEST(WebSocketOriginGate, DecidesFromHostAndOrigin)
{
    struct Case {
        std::optional<QString> host;
        std::optional<QString> origin;
        bool allowed;
    };
    // An absent header is not the same as an empty one: without an Origin the first rows are
    // allowed, while an Origin of "" is refused.
    const auto none = std::optional<QString>();
    const Case cases[] = {
        { QStringLiteral("192.168.1.20:5151"), none, true },
        { QStringLiteral("my-mac.local:5151"), none, true },
        { QStringLiteral("192.168.1.20"), QStringLiteral("http://192.168.1.20"), true },
        { QStringLiteral("192.168.1.20"), QStringLiteral("https://192.168.1.20"), false },
        { QStringLiteral("192.168.1.20:5151"), QStringLiteral("https://192.168.1.20:5151"), true },
        { QStringLiteral("192.168.1.20:5151"), QStringLiteral("http://192.168.1.20:5151"), true },
        { QStringLiteral("192.168.1.20:5151"), QStringLiteral("http://192.168.1.20:5152"), false },
        { QStringLiteral("localhost:5151"), QStringLiteral("http://127.0.0.1:5151"), false },
        { QStringLiteral("localhost:5151"), QStringLiteral("http://localhost:5151"), true },
        { QStringLiteral("LOCALHOST:5151"), QStringLiteral("http://localhost:5151"), true },
        { QStringLiteral("[::1]:5151"), QStringLiteral("http://[::1]:5151"), true },
        { QStringLiteral("192.168.1.20:5151"), QStringLiteral("null"), false },
        { QStringLiteral("192.168.1.20:5151"), QStringLiteral("file://192.168.1.20:5151"), false },
        { QStringLiteral("192.168.1.20:5151"), QStringLiteral("http://evil.example"), false },
        { QStringLiteral("192.168.1.20:5151"), QStringLiteral(""), false },
        { QStringLiteral("my-mac.local:5151"), QStringLiteral("http://my-mac.local:5151"), false },
        { QStringLiteral("192.168.1.20/x"), none, false },
        { QStringLiteral("user@192.168.1.20"), none, false },
        { QStringLiteral("192.168.1.20?a"), none, false },
        { QStringLiteral("192.168.1.20#a"), none, false },
        { QStringLiteral("192.168 .1.20"), none, false },
        { QStringLiteral("   "), none, false },
        { none, none, false },
        { none, QStringLiteral("http://192.168.1.20"), false },
        { QStringLiteral("192.168.1.20:notaport"), none, false },
        { QStringLiteral(" 192.168.1.20:5151 "), QStringLiteral("http://192.168.1.20:5151"), true },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebSocketOriginGate::isUpgradeAllowed(c.host, c.origin), c.allowed)
            << c.host.value_or("(none)").toStdString() << " / " << c.origin.value_or("(none)").toStdString();
}

TEST(WebSocketOriginGate, AuthorityDefaultsToPort80AndDropsIpv6Brackets)
{
    const auto plain = WebSocketOriginGate::parseAuthority(QStringLiteral("Example.COM"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, QStringLiteral("example.com"));
    EXPECT_EQ(plain->port, 80);
    // The colons inside the brackets belong to the address; only the one after "]" starts the
    // port.
    const auto v6 = WebSocketOriginGate::parseAuthority(QStringLiteral("[fe80::1]:6000"));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, QStringLiteral("fe80::1"));
    EXPECT_EQ(v6->port, 6000);
}

} // namespace
} // namespace tavlimo
