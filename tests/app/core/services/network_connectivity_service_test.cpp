/*
 * Drives the connectivity service through an in-memory source to pin how lists of connection kinds
 * turn into a status, two signals and log lines. A test sets the source's current list, runs
 * initialize() to its end, then pushes later lists with deliver() and counts what the signal spies
 * recorded. The system source is tested apart: its mapping from interfaces to kinds on hand-made
 * entries, and its polling on a virtual clock, so no real time passes. The last two tests use the
 * real machine, its network backend and its descriptor limit.
 */
#include "app/core/services/network_connectivity_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>
#include <QNetworkInformation>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

using namespace tavlimo;
using K = ConnectivityKind;

namespace {

class ConnectivityTest : public ::testing::Test {
protected:
    // The list has to be set before initialize(), which takes the first status from it. waitFor()
    // returns once the coroutine has ended, so callers can check results at once.
    void initializeWith(const QList<K>& kinds)
    {
        source.current = kinds;
        QCoro::waitFor(service.initialize());
    }

    // Declaration order matters: the source is built before the service that is handed it and
    // destroyed after it, and the spies are attached before a test body runs, so they also count
    // what initialize() emits.
    MemoryConnectivitySource source;
    NetworkConnectivityService service{source};
    QSignalSpy statuses{&service, &NetworkConnectivityService::networkStatusChanged};
    // Can grow while statuses stays put: wifi to ethernet changes the network but the status
    // remains connected.
    QSignalSpy changes{&service, &NetworkConnectivityService::networkChanged};
};

// The index must be below spy.size(), so callers check the size before they read.
NetworkStatus statusAt(const QSignalSpy& spy, int index) { return spy.at(index).at(0).value<NetworkStatus>(); }

} // namespace

TEST_F(ConnectivityTest, FirstReportMovesTheStatusAwayFromUnknown)
{
    EXPECT_EQ(service.currentStatus(), NetworkStatus::unknown);
    initializeWith({K::none});
    EXPECT_EQ(service.currentStatus(), NetworkStatus::disconnected);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statusAt(statuses, 0), NetworkStatus::disconnected);
    EXPECT_TRUE(source.watching);

    // A first report happens once per service, so the connected variant needs a new service that
    // starts from unknown again.
    NetworkConnectivityService other(source);
    QSignalSpy otherStatuses(&other, &NetworkConnectivityService::networkStatusChanged);
    source.current = {K::wifi};
    QCoro::waitFor(other.initialize());
    ASSERT_EQ(otherStatuses.size(), 1);
    EXPECT_EQ(statusAt(otherStatuses, 0), NetworkStatus::connected);
}

TEST_F(ConnectivityTest, ChangeTable)
{
    struct Case {
        const char* name;
        QList<K> before;
        QList<K> after;
        bool significant;
        // Empty when the status stays as it was, and networkStatusChanged must then stay silent.
        std::optional<NetworkStatus> published;
    };
    // The rows show that order and repeats do not count and that an empty list equals {none}:
    // {wifi, wifi} after {wifi} raises nothing, while {wifi, vpn} after {wifi} raises
    // networkChanged alone.
    const std::vector<Case> cases = {
        {"wifi to wifi+vpn", {K::wifi}, {K::wifi, K::vpn}, true, std::nullopt},
        {"wifi to ethernet", {K::wifi}, {K::ethernet}, true, std::nullopt},
        {"none to empty", {K::none}, {}, false, std::nullopt},
        {"wifi to none", {K::wifi}, {K::none}, true, NetworkStatus::disconnected},
        {"wifi to wifi twice", {K::wifi}, {K::wifi, K::wifi}, false, std::nullopt},
        {"order does not count", {K::wifi, K::vpn}, {K::vpn, K::wifi}, false, std::nullopt},
        {"none to ethernet", {K::none}, {K::ethernet}, true, NetworkStatus::connected},
        {"empty to none", {}, {K::none}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // These locals hide the fixture's members of the same names, so no row inherits state from
        // the row before.
        MemoryConnectivitySource source;
        NetworkConnectivityService service(source);
        source.current = c.before;
        QCoro::waitFor(service.initialize());
        // Attached after initialize(), so the first report is not counted and the expected sizes
        // are those of the single delivery.
        QSignalSpy statuses(&service, &NetworkConnectivityService::networkStatusChanged);
        QSignalSpy changes(&service, &NetworkConnectivityService::networkChanged);
        source.deliver(c.after);
        EXPECT_EQ(changes.size(), c.significant ? 1 : 0) << c.name;
        EXPECT_EQ(statuses.size(), c.published ? 1 : 0) << c.name;
        // A failed EXPECT does not end the test, so an empty spy has to be ruled out before its
        // first entry is read.
        if (c.published && !statuses.isEmpty())
            EXPECT_EQ(statusAt(statuses, 0), *c.published) << c.name;
    }
}

TEST_F(ConnectivityTest, ChangeReportIsLoggedWithThePreviousList)
{
    initializeWith({K::wifi});
    test::LogCapture logs;
    source.deliver({K::none});
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Network connectivity changed: [none] (previous: [wifi])")));
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Network status changed from connected to disconnected")));
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Significant network change detected, notifying listeners")));

    source.fail(QStringLiteral("netlink closed"));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Error in connectivity stream: netlink closed")));
}

TEST_F(ConnectivityTest, FailedPlatformCheck)
{
    initializeWith({K::wifi});
    source.failChecks = true;
    test::LogCapture logs;
    // The probe keeps "could not tell" (nullopt) apart from "not connected" (false); isConnected()
    // folds both into false. A failed check leaves the current status at connected.
    EXPECT_EQ(QCoro::waitFor(service.probeConnected()), std::nullopt);
    EXPECT_FALSE(QCoro::waitFor(service.isConnected()));
    EXPECT_EQ(service.currentStatus(), NetworkStatus::connected);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Failed to check connectivity: ")));

    source.failChecks = false;
    // The list changes without a delivery, so a right answer can only come from asking the source
    // again: the status is still connected when the probe returns false.
    source.current = {K::none};
    EXPECT_EQ(QCoro::waitFor(service.probeConnected()), false);
    source.current = {K::ethernet};
    EXPECT_TRUE(QCoro::waitFor(service.isConnected()));
    EXPECT_EQ(statuses.size(), 1); // only the first report published
}

TEST_F(ConnectivityTest, FailedInitializeLeavesUnknownWithoutPublishingOrListening)
{
    source.failChecks = true;
    test::LogCapture logs;
    // The failure is logged and does not leave initialize(); an exception coming out of waitFor()
    // would fail the test here.
    QCoro::waitFor(service.initialize());
    EXPECT_EQ(service.currentStatus(), NetworkStatus::unknown);
    EXPECT_EQ(statuses.size(), 0);
    EXPECT_FALSE(source.watching);
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Failed to initialize network connectivity service: ")));
}

TEST_F(ConnectivityTest, SecondInitializeDoesNotHandleReportsTwice)
{
    initializeWith({K::wifi});
    QCoro::waitFor(service.initialize());
    // If the second initialize() had subscribed again, this one delivery would be counted twice.
    source.deliver({K::ethernet});
    EXPECT_EQ(changes.size(), 1);
}

TEST(SystemConnectivitySource, KindsFollowTheInterfacesThatCarryTraffic)
{
    MemoryNetworkInterfaceSource interfaces;
    interfaces.add(QStringLiteral("lo"), {QStringLiteral("127.0.0.1")}, QNetworkInterface::Loopback);
    // No usable interface gives a list holding none, not an empty list.
    EXPECT_EQ(SystemConnectivitySource::kindsOf(interfaces.entries), QList<K>{K::none});

    // Both container interfaces have an IPv4 address and still do not count; docker0 is added with
    // the same default type as enp0s31f6 below, which does.
    interfaces.add(QStringLiteral("docker0"), {QStringLiteral("172.17.0.1")});
    interfaces.add(QStringLiteral("veth12ab"), {QStringLiteral("172.17.0.2")});
    interfaces.add(QStringLiteral("eth1"), {QStringLiteral("fe80::1")}); // link-local only
    interfaces.add(QStringLiteral("eth2"), {QStringLiteral("10.0.0.2")}).isRunning = false; // cable out
    EXPECT_EQ(SystemConnectivitySource::kindsOf(interfaces.entries), QList<K>{K::none});

    interfaces.add(QStringLiteral("wlp3s0"), {QStringLiteral("192.168.1.4")}, QNetworkInterface::Wifi);
    interfaces.add(QStringLiteral("enp0s31f6"), {QStringLiteral("10.1.0.4")});
    // Two tunnels of unknown type yield one vpn entry, so four usable interfaces become three
    // kinds.
    interfaces.add(QStringLiteral("wg0"), {QStringLiteral("10.99.0.1")}, QNetworkInterface::Unknown);
    interfaces.add(QStringLiteral("tun0"), {QStringLiteral("10.8.0.2")}, QNetworkInterface::Unknown);
    EXPECT_EQ(SystemConnectivitySource::kindsOf(interfaces.entries), (QList<K>{K::wifi, K::ethernet, K::vpn}));
}

TEST(SystemConnectivitySource, ReportsOnlyChangedListsOnThePoll)
{
    test::VirtualClock clock;
    MemoryNetworkInterfaceSource interfaces;
    interfaces.add(QStringLiteral("eth0"), {QStringLiteral("10.0.0.2")});
    SystemConnectivitySource source(interfaces, clock, std::chrono::seconds(3));
    QSignalSpy changed(&source, &ConnectivitySource::changed);
    QSignalSpy failed(&source, &ConnectivitySource::failed);
    source.startWatching();

    // With a 3 s period this covers the polls at 3, 6 and 9 s, each finding the list that was
    // there at the start.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(changed.size(), 0);

    interfaces.add(QStringLiteral("tun0"), {QStringLiteral("10.8.0.2")}, QNetworkInterface::Unknown);
    clock.advance(std::chrono::seconds(3));
    ASSERT_EQ(changed.size(), 1);
    // The signal carries the whole new list, not only the kind that was added.
    EXPECT_EQ(changed.at(0).at(0).value<QList<K>>(), (QList<K>{K::ethernet, K::vpn}));

    interfaces.failing = true;
    // Three more polls fall in these 9 s and all of them fail, yet one failure is reported.
    clock.advance(std::chrono::seconds(9));
    EXPECT_EQ(failed.size(), 1); // once per outage
    interfaces.failing = false;
    // A listing that succeeds but is empty does mean the network is gone, so it is reported as
    // {none}, unlike the failed listings before it.
    interfaces.entries.clear();
    clock.advance(std::chrono::seconds(3));
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(1).at(0).value<QList<K>>(), QList<K>{K::none});
}

TEST(SystemConnectivitySource, LoadsANetworkInformationBackendOnThisMachine)
{
    test::VirtualClock clock;
    SystemConnectivitySource source(NetworkInterfaceSource::system(), clock);
    source.startWatching();
    EXPECT_FALSE(source.backendName().isEmpty()) << "available: "
                                                 << QNetworkInformation::availableBackends().join(u',').toStdString();
    const QList<K> kinds = QCoro::waitFor(source.checkConnectivity());
    // Holds on an offline machine too, where the list is expected to contain none.
    EXPECT_FALSE(kinds.isEmpty());
}

// With every descriptor in use the kernel cannot be asked for the interfaces; that is a failed
// listing, never an empty one, so the monitor reports a failure instead of a lost network.
TEST(SystemConnectivitySource, ADescriptorShortageIsAFailedListingNotALostNetwork)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
#else
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> held;
    {
        rlimit tight = saved;
        // Lowering only the soft limit lets the process raise it again afterwards; the small
        // number keeps the filling loop short.
        tight.rlim_cur = 64;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        // dup() returns the lowest free descriptor and fails with -1 once none is left below the
        // limit.
        for (int fd = dup(0); fd >= 0; fd = dup(0))
            held.push_back(fd);
    }
    // The outcome is kept in a flag and checked after the cleanup, since a fatal assertion here
    // would return with the descriptors still held and the limit still low.
    bool threw = false;
    try {
        QtNetworkInterfaceSource().list();
    } catch (const std::runtime_error&) {
        threw = true;
    }
    for (int fd : held)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(threw);
    // The same listing works again once descriptors are free, which ties the exception to the
    // shortage.
    EXPECT_FALSE(QtNetworkInterfaceSource().list().empty());
#endif
}
