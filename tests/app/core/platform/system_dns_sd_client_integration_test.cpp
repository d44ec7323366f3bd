// DNS-SD through the system's daemon (Avahi inside the isolated test environment): one provider
// announces, another one's browse finds it once although Avahi reports it on every interface,
// resolves it to an IPv4 address with its TXT record, and loses it when it is withdrawn.
#include "app/core/platform/system_dns_sd_client.h"
#include "app/core/services/peer/lan_dns_sd_discovery_provider.h"
#include "tests/support/wait_until.h"

#include <QHostAddress>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavlimo {
namespace {

using test::waitUntil;

LocalPeerInfo announcement(const QString& did, const QString& name, int port)
{
    LocalPeerInfo info;
    info.did = did;
    info.name = name;
    info.port = port;
    info.dpk = QStringLiteral("AbCdEfGhIjKlMnOp");
    info.ah = QStringLiteral("0123456789abcdef");
    info.ep = 480000;
    return info;
}

TEST(SystemDnsSdClientIntegrationTest, AnnouncedDevicesAreFoundResolvedAndLost)
{
    if (!std::getenv("TAVLIMO_TEST_ENV"))
        GTEST_SKIP() << "needs scripts/test-env and its Avahi daemon";
    SystemDnsSdClient client(Clock::system());
    LanDnsSdDiscoveryProvider announcer(client, Clock::system());
    LanDnsSdDiscoveryProvider browser(client, Clock::system());
    const QString other = QStringLiteral("server_00000000-0000-4000-8000-0000000000b2");
    // Other tests' programs may announce on the same daemon meanwhile.
    std::vector<PeerEvent> seen;
    QObject::connect(&browser, &DiscoveryProvider::events, [&](const PeerEvent& e) {
        if (e.endpoint.did() == other)
            seen.push_back(e);
    });

    QCoro::waitFor(announcer.start(announcement(other, QStringLiteral("Other desk"), 5177)));
    QCoro::waitFor(browser.start(announcement(QStringLiteral("server_self"), QStringLiteral("Desk"), 5178)));

    ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }, 20000)) << "the announced instance was not found";
    ASSERT_EQ(seen[0].type, PeerEventType::found);
    EXPECT_EQ(seen[0].endpoint.did(), other);
    EXPECT_EQ(seen[0].endpoint.port(), 5177);
    EXPECT_EQ(seen[0].endpoint.ah(), QStringLiteral("0123456789abcdef"));
    EXPECT_EQ(seen[0].endpoint.ep(), 480000);
    EXPECT_EQ(seen[0].endpoint.v(), 2);
    ASSERT_TRUE(seen[0].endpoint.host());
    EXPECT_EQ(QHostAddress(*seen[0].endpoint.host()).protocol(), QAbstractSocket::IPv4Protocol)
        << seen[0].endpoint.host()->toStdString();
    EXPECT_EQ(announcer.instanceName(), QStringLiteral("Other desk-0000b2"));

    // Seen on every interface, reported once.
    QTest::qWait(1500);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const PeerEvent& e) { return e.type == PeerEventType::found; }),
              1);

    QCoro::waitFor(announcer.stop());
    ASSERT_TRUE(waitUntil([&] { return seen.back().type == PeerEventType::lost; }, 20000));
    EXPECT_EQ(seen.back().endpoint.did(), other);
    QCoro::waitFor(browser.dispose());
}

} // namespace
} // namespace tavlimo
