/*
 * Checks how NetworkUtility chooses and orders the addresses at which this machine can be reached.
 * It asks the route program for the default interface, then ip, and puts that address ahead of a
 * ranking of the remaining interfaces. Most tests feed it interfaces and program output from
 * memory, so the expected order is exact; the last one uses the real machine.
 */
#include "app/core/utils/network_utility.h"
#include "tests/support/log_capture.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

// Gives each test a fresh set of interfaces and program answers, and runs the asynchronous lookups
// to their end so that the tests can compare plain values.
class NetworkUtilityTest : public ::testing::Test {
protected:
    QStringList candidates() { return QCoro::waitFor(utility.getValidIpAddresses()); }
    std::optional<QString> best() { return QCoro::waitFor(utility.findBestLocalIp()); }

    MemoryNetworkInterfaceSource interfaces;
    MemoryProcessRunner processes; // neither route nor ip installed unless a test says so
    // Declared last because members are initialised in order of declaration and this one is built
    // from the two above.
    NetworkUtility utility{interfaces, processes};
};

} // namespace

TEST(NetworkUtilityPrivateAddress, JudgesTheTextAlone)
{
    // Only the start of the text decides. For 172 the second part must be a number from 16 to 31,
    // so 172.15 and 172.32 fall just outside and 172.x is no number at all. For 10 and 192.168 the
    // prefix is enough, which is why the incomplete "10." passes.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"192.168.1.20", true},  {"10.0.0.23", true},     {"172.16.0.1", true},  {"172.31.255.254", true},
        {"172.15.0.1", false},   {"172.32.0.1", false},   {"172.x.0.1", false},  {"169.254.3.4", false},
        {"127.0.0.1", false},    {"8.8.8.8", false},      {"fd00::1", false},    {"10.", true},
        {"192.168.999.1", true}, // the rest of the address is not checked
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(NetworkUtility::isValidLocalIP(QString::fromLatin1(address)), expected) << address;
}

TEST_F(NetworkUtilityTest, DefaultRouteInterfaceWinsOverAnEarlierListedOne)
{
    interfaces.add(QStringLiteral("eth1"), {QStringLiteral("10.1.1.1")});
    interfaces.add(QStringLiteral("en0"), {QStringLiteral("192.168.1.20")});
    processes.answer(QStringLiteral("route"), 0,
                     QStringLiteral("   route to: default\ndestination: default\n    gateway: 192.168.1.1\n  interface: en0\n"));
    // The "interface: en0" line moves that interface's address to the front although eth1 was
    // added first. The other address stays in the list as a further candidate.
    EXPECT_EQ(candidates(), (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.1.1.1")}));
    EXPECT_EQ(processes.calls().front(),
              (QStringList{QStringLiteral("route"), QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")}));
}

TEST_F(NetworkUtilityTest, IpSourceAddressIsUsedWhenRouteIsMissing)
{
    interfaces.add(QStringLiteral("wlan0"), {QStringLiteral("192.168.5.9")});
    interfaces.add(QStringLiteral("eth0"), {QStringLiteral("10.0.0.23")});
    processes.answer(QStringLiteral("ip"), 0,
                     QStringLiteral("default via 10.0.0.1 dev eth0 src 10.0.0.23\n"));
    EXPECT_EQ(candidates(), (QStringList{QStringLiteral("10.0.0.23"), QStringLiteral("192.168.5.9")}));
    // Exactly two calls: route is tried first and has no answer here, then ip is asked once.
    ASSERT_EQ(processes.calls().size(), 2u);
    EXPECT_EQ(processes.calls().back(),
              (QStringList{QStringLiteral("ip"), QStringLiteral("route"), QStringLiteral("show"), QStringLiteral("default")}));
}

TEST_F(NetworkUtilityTest, RouteOutputsThatLeadToTheNextStep)
{
    interfaces.add(QStringLiteral("eth0"), {QStringLiteral("10.0.0.5")});
    interfaces.add(QStringLiteral("wlp2s0"), {QStringLiteral("192.168.0.7")});
    struct Case {
        const char* name;
        int routeExit;
        const char* routeOut;
        int ipExit;
        const char* ipOut;
        const char* first;
    };
    const std::vector<Case> cases = {
        // Linux' route prints its usage and fails; ip names the wireless device.
        {"route usage", 3, "Usage: route [-nNvee]", 0, "default via 192.168.0.1 dev wlp2s0 proto dhcp metric 600\n",
         "192.168.0.7"},
        // A public source address is not taken; the device's own private address is.
        {"public src", 1, "", 0, "default via 203.0.113.1 dev wlp2s0 src 203.0.113.7\n", "192.168.0.7"},
        // route names an interface we do not have; ip then decides.
        {"unknown interface", 0, "interface: en9\n", 0, "default via 10.0.0.1 dev eth0\n", "10.0.0.5"},
        // ip fails: no routing primary, the ranking puts wired first.
        {"ip fails", 1, "", 2, "default via 192.168.0.1 dev wlp2s0 src 192.168.0.7\n", "10.0.0.5"},
        {"no default route", 1, "", 0, "", "10.0.0.5"},
    };
    for (const Case& c : cases) {
        // Both programs are answered anew in each round, so no case runs on the output of the one
        // before.
        processes.answer(QStringLiteral("route"), c.routeExit, QString::fromLatin1(c.routeOut));
        processes.answer(QStringLiteral("ip"), c.ipExit, QString::fromLatin1(c.ipOut));
        const QStringList list = candidates();
        // Ends the test on an empty list, since first() needs an element.
        ASSERT_FALSE(list.isEmpty()) << c.name;
        EXPECT_EQ(list.first(), QString::fromLatin1(c.first)) << c.name;
        // The address found by routing is moved to the front, neither repeated nor put in place of
        // the other one.
        EXPECT_EQ(list.size(), 2) << c.name;
    }
}

TEST_F(NetworkUtilityTest, VirtualAndContainerInterfacesNeverContribute)
{
    interfaces.add(QStringLiteral("utun3"), {QStringLiteral("10.8.0.2")});
    interfaces.add(QStringLiteral("docker0"), {QStringLiteral("172.17.0.1")});
    interfaces.add(QStringLiteral("vboxnet0"), {QStringLiteral("192.168.56.1")});
    interfaces.add(QStringLiteral("bridge100"), {QStringLiteral("192.168.64.1")});
    interfaces.add(QStringLiteral("wl0"), {QStringLiteral("192.168.2.3")});
    interfaces.add(QStringLiteral("en1"), {QStringLiteral("fe80::1"), QStringLiteral("10.2.0.4"), QStringLiteral("10.2.0.5")});
    interfaces.add(QStringLiteral("enwifi0"), {QStringLiteral("192.168.3.3")}); // "en" with "wifi" is wireless
    // Wired en1 comes first although it was added late, and its two IPv4 addresses keep their
    // order while fe80::1 is dropped. The wireless wl0 and enwifi0 follow in the order they were
    // added. bridge100 is not excluded like utun3, docker0 and vboxnet0, but it ranks last.
    EXPECT_EQ(candidates(), (QStringList{QStringLiteral("10.2.0.4"), QStringLiteral("10.2.0.5"),
                                         QStringLiteral("192.168.2.3"), QStringLiteral("192.168.3.3"),
                                         QStringLiteral("192.168.64.1")}));
}

TEST_F(NetworkUtilityTest, RoutingPrimaryFoundAgainInTheRankingIsListedOnce)
{
    interfaces.add(QStringLiteral("eth0"), {QStringLiteral("10.0.0.23")});
    processes.answer(QStringLiteral("ip"), 0, QStringLiteral("default via 10.0.0.1 dev eth0 src 10.0.0.23\n"));
    // The address turns up twice, as the src of the default route and as the address of eth0, but
    // callers must see it once.
    EXPECT_EQ(candidates(), QStringList{QStringLiteral("10.0.0.23")});
}

// The server listens on IPv4 only: an IPv6 address would be offered to browsers that find
// nothing there.
TEST_F(NetworkUtilityTest, FallbackTakesPublicIpv4AddressesButNeverIpv6LinkLocalOrLoopback)
{
    interfaces.add(QStringLiteral("lo"), {QStringLiteral("127.0.0.1"), QStringLiteral("::1")}, QNetworkInterface::Loopback);
    interfaces.add(QStringLiteral("eth0"),
                   {QStringLiteral("169.254.1.1"), QStringLiteral("fd00::2"), QStringLiteral("203.0.113.9"),
                    QStringLiteral("2001:db8::9")});
    EXPECT_EQ(candidates(), QStringList{QStringLiteral("203.0.113.9")});
    EXPECT_EQ(best(), QStringLiteral("203.0.113.9"));

    // The last entry is eth0, so this replaces its addresses and leaves lo as it was.
    interfaces.entries.back().addresses = {QHostAddress(QStringLiteral("fd00::2"))};
    EXPECT_TRUE(candidates().isEmpty()) << "an IPv6-only machine has no address the server answers on";
    EXPECT_EQ(best(), std::nullopt);
}

TEST_F(NetworkUtilityTest, NoInterfacesGivesNothing)
{
    EXPECT_TRUE(candidates().isEmpty());
    // With no candidate the result is an empty optional, not an empty string.
    EXPECT_EQ(best(), std::nullopt);
}

TEST_F(NetworkUtilityTest, ListingFailureIsLoggedAndGivesAnEmptyList)
{
    test::LogCapture logs;
    // A usable interface is present, so the empty list below can come only from the failed
    // listing. The failure ends up in the log at Severe and does not reach the caller as an
    // exception.
    interfaces.add(QStringLiteral("eth0"), {QStringLiteral("10.0.0.23")});
    interfaces.failing = true;
    EXPECT_TRUE(candidates().isEmpty());
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("获取网络接口失败: ")));
}

TEST(NetworkUtilityOnThisMachine, RunsTheRealProgramsWithoutFailing)
{
    // Whatever this machine's network is, the real interface list and route programs give a
    // list without duplicates and without loopback or link-local addresses.
    QProcessRunner runner(Clock::system());
    NetworkUtility utility(NetworkInterfaceSource::system(), runner);
    const QStringList list = QCoro::waitFor(utility.getValidIpAddresses());
    // A set keeps one of each address, so equal sizes mean that no address is repeated. An empty
    // list passes too, which lets the test run on a machine without a network.
    EXPECT_EQ(list.size(), QSet<QString>(list.begin(), list.end()).size());
    for (const QString& address : list) {
        EXPECT_FALSE(address.startsWith(QLatin1String("127."))) << address.toStdString();
        EXPECT_FALSE(address.startsWith(QLatin1String("169.254."))) << address.toStdString();
    }
}
