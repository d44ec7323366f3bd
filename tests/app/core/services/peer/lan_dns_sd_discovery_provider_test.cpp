// The DNS-SD provider over an in-memory network: what it registers, which resolved records become
// peers, the resolve retries on the virtual clock, and what a stopped provider leaves alone. The
// provider is driven through the discovery manager, as the account peer service drives it.
#include "app/core/services/peer/lan_dns_sd_discovery_provider.h"
#include "app/core/services/peer/lan_txt_codec.h"
#include "app/core/services/peer/peer_discovery_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_dns_sd.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// The last six characters of an id end up in the instance name, so this device appears as
// "Desk-00aaaa" and the peer below as "Other-00bbbb".
const QString kSelf = QStringLiteral("server_00000000-0000-4000-8000-00000000aaaa");
const QString kPeer = QStringLiteral("server_00000000-0000-4000-8000-00000000bbbb");

// Carries a hint and its hour, which is what makes the announcement log say account=true.
LocalPeerInfo selfInfo(int port = 5151)
{
    LocalPeerInfo info;
    info.did = kSelf;
    info.name = QStringLiteral("Desk");
    info.port = port;
    info.dpk = QStringLiteral("AbCdEfGhIjKlMnOp");
    info.ah = QStringLiteral("0123456789abcdef");
    info.ep = 480000;
    return info;
}

// Another device's record as it would stand on the network. An empty did still writes the key, but
// with an empty value, and the codec refuses such a record.
test::MemoryDnsSdNetwork::Instance peerInstance(const QString& name, const QString& did)
{
    return {name, LanDnsSdDiscoveryProvider::kServiceType, 5200,
            DnsSdTxt{{"v", "2"}, {"did", did}, {"dt", "desktop"}, {"dn", "Other"}, {"dpk", "ZyXw"}}};
}

class LanDnsSdDiscoveryProviderTest : public ::testing::Test {
protected:
    LanDnsSdDiscoveryProviderTest()
    {
        // The manager takes ownership, so the raw pointer is fetched before the move. It stays
        // valid as long as the manager and lets a test reach the provider directly.
        auto owned = std::make_unique<LanDnsSdDiscoveryProvider>(client, clock);
        provider = owned.get();
        manager.addProvider(std::move(owned));
        QObject::connect(&manager, &PeerDiscoveryManager::events, [this](const PeerEvent& e) { events.push_back(e); });
    }

    // Waits for the task and then drains the event loop, because the results of browsing and
    // resolving may arrive after start() itself has finished.
    void run(QCoro::Task<> task)
    {
        QCoro::waitFor(std::move(task));
        test::drainEvents();
    }

    // Declared in order of dependence: the client refers to the network, and the provider owned by
    // the manager refers to the client and the clock, so the manager has to be destroyed before
    // all three.
    test::LogCapture logs;
    test::VirtualClock clock;
    test::MemoryDnsSdNetwork network;
    test::MemoryDnsSdClient client{network};
    PeerDiscoveryManager manager;
    LanDnsSdDiscoveryProvider* provider = nullptr;
    std::vector<PeerEvent> events;
};

TEST_F(LanDnsSdDiscoveryProviderTest, AnnouncesTheRecordAndReportsOtherDevicesButNotItself)
{
    // Both records are published before the start, so the browse has to report what is already
    // there and not only what appears later.
    network.publish(peerInstance(QStringLiteral("Other-00bbbb"), kPeer));
    network.publish(peerInstance(QStringLiteral("no-id"), QString()));
    run(manager.start(selfInfo()));

    const auto own = network.instance(QStringLiteral("Desk-00aaaa"));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->port, 5151);
    EXPECT_EQ(own->txt, LanTxtCodec::encode(selfInfo()));
    EXPECT_TRUE(logs.contains(QStringLiteral("mDNS 通告已启动: Desk-00aaaa:5151 (account=true)")));
    EXPECT_TRUE(logs.contains(QStringLiteral("mDNS 发现已启动: _tavlimo._tcp")));

    // The browse finds the other device, a record without an id and this device's own instance.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, PeerEventType::found);
    EXPECT_EQ(events[0].endpoint.did(), kPeer);
    EXPECT_EQ(events[0].endpoint.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(events[0].endpoint.port(), 5200);
    EXPECT_EQ(events[0].endpoint.dpk(), QStringLiteral("ZyXw"));
    // All three instances are resolved, this device's own included: the id stands in the TXT
    // record, so a record can be dropped only after it has been resolved.
    EXPECT_EQ(network.resolveRequests().size(), 3);

    // The withdrawal names only the instance. The provider has to recall which id it resolved to,
    // and the lost event therefore carries the id without an address.
    network.withdraw(QStringLiteral("Other-00bbbb"));
    test::drainEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, PeerEventType::lost);
    EXPECT_EQ(events[1].endpoint.did(), kPeer);
    EXPECT_TRUE(events[1].endpoint.address().isEmpty());
}

TEST_F(LanDnsSdDiscoveryProviderTest, RetriesAFailedResolutionFourTimesWithDoublingDelays)
{
    // Five failures cover the first try and all four retries, so the resolution never succeeds.
    network.failResolutions(QStringLiteral("Other-00bbbb"), 5);
    network.publish(peerInstance(QStringLiteral("Other-00bbbb"), kPeer));
    run(manager.start(selfInfo()));
    // Counted by instance name, since this device's own record is resolved as well.
    const auto requests = [&] { return network.resolveRequests().count(QStringLiteral("Other-00bbbb")); };
    EXPECT_EQ(requests(), 1);

    // Each delay runs from the previous failure, so the retries come 500, 1,500, 3,500 and 7,500
    // ms after the first try. The step of one millisecond before each shows that none comes early.
    for (const auto& [delay, count] : std::vector<std::pair<std::chrono::milliseconds, int>>{
             {500ms, 2}, {1000ms, 3}, {2000ms, 4}, {4000ms, 5}}) {
        clock.advance(delay - 1ms);
        EXPECT_EQ(requests(), count - 1) << "before " << delay.count() << " ms";
        clock.advance(1ms);
        EXPECT_EQ(requests(), count) << "at " << delay.count() << " ms";
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("mDNS 解析持续失败，放弃: Other-00bbbb（5 次）")));
    // A further retry would double the delay to 8 s; a whole minute without a request shows that
    // the provider has given up.
    clock.advance(60s);
    EXPECT_EQ(requests(), 5);
    EXPECT_TRUE(events.empty());

    // A success starts the count from zero again: after it, a failure waits 500 ms once more.
    const QString third = QStringLiteral("Third-00cccc");
    const QString firstRetry = QStringLiteral("mDNS 解析失败，500ms 后重试: ") + third;
    // The first try and the retry at 500 ms fail, and the retry at 1,500 ms succeeds. The 500 ms
    // message is logged once, as the second failure waits 1,000 ms.
    network.failResolutions(third, 2);
    network.publish(peerInstance(third, QStringLiteral("server_c")));
    test::drainEvents();
    clock.advance(1500ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(logs.count(firstRetry), 1);
    // Taking the instance away and publishing it again brings a new resolution. Had the count of
    // two failures been kept, its failure would be announced with a delay of 2,000 ms and
    // firstRetry would stay at one.
    network.withdraw(third);
    network.failResolutions(third, 1);
    network.publish(peerInstance(third, QStringLiteral("server_c")));
    test::drainEvents();
    EXPECT_EQ(logs.count(firstRetry), 2);
}

TEST_F(LanDnsSdDiscoveryProviderTest, ARefreshReregistersAndAStoppedProviderRegistersNothing)
{
    run(manager.start(selfInfo()));
    LocalPeerInfo moved = selfInfo(5160);
    moved.name = QStringLiteral("Office");
    // A new name means a new instance name, so the old registration must go; otherwise the device
    // would be listed twice, once with a port it no longer uses.
    run(manager.updateAnnouncement(moved));
    EXPECT_FALSE(network.instance(QStringLiteral("Desk-00aaaa")));
    ASSERT_TRUE(network.instance(QStringLiteral("Office-00aaaa")));
    EXPECT_EQ(network.instance(QStringLiteral("Office-00aaaa"))->port, 5160);

    run(manager.stop());
    EXPECT_TRUE(network.instances(LanDnsSdDiscoveryProvider::kServiceType).empty());
    EXPECT_TRUE(logs.contains(QStringLiteral("mDNS 发现/通告已停止")));
    // Called on the provider itself, so that its own running state is tested and not a check in
    // the manager. An announcement refreshed after stop() must not bring the device back onto the
    // network.
    run(provider->updateAnnouncement(selfInfo()));
    EXPECT_TRUE(network.instances(LanDnsSdDiscoveryProvider::kServiceType).empty());

    // A stopped browse no longer reports what comes up.
    network.publish(peerInstance(QStringLiteral("Other-00bbbb"), kPeer));
    test::drainEvents();
    EXPECT_TRUE(events.empty());
}

TEST_F(LanDnsSdDiscoveryProviderTest, FollowsTheSystemsRenameAndBrowsesWhenRegisteringFails)
{
    // Another device already holds the name this one would take, so the network registers it under
    // a changed name, and the provider must adopt the name it reads back.
    network.publish(peerInstance(QStringLiteral("Desk-00aaaa"), QStringLiteral("someone else")));
    run(manager.start(selfInfo()));
    EXPECT_EQ(provider->instanceName(), QStringLiteral("Desk-00aaaa (2)"));
    EXPECT_TRUE(logs.contains(QStringLiteral("mDNS 实例名以系统回读为准: Desk-00aaaa → Desk-00aaaa (2)")));
    run(manager.stop());

    network.refuseRegistrations = true;
    network.publish(peerInstance(QStringLiteral("Other-00bbbb"), kPeer));
    // The first half has already reported the other holder of the name, and that event must not
    // satisfy the checks below.
    events.clear();
    run(manager.start(selfInfo()));
    EXPECT_TRUE(logs.contains(QStringLiteral("mDNS 通告启动失败: ")));
    // Announcing and browsing are independent: a device that cannot register still finds others,
    // so the refusal is logged and the provider keeps running.
    EXPECT_TRUE(provider->isRunning());
    ASSERT_FALSE(events.empty());
    // The instance from the first half is still published and can be reported again, so only the
    // last event is compared.
    EXPECT_EQ(events.back().endpoint.did(), kPeer);
}

TEST_F(LanDnsSdDiscoveryProviderTest, ALostRecordOfThisDeviceIsNoEvent)
{
    run(manager.start(selfInfo()));
    // A leftover record under an older name but with this device's id. Its appearance is ignored,
    // so its disappearance must be ignored too, or listeners would be told of the loss of a peer
    // they never had.
    network.publish(peerInstance(QStringLiteral("Old-00aaaa"), kSelf));
    test::drainEvents();
    network.withdraw(QStringLiteral("Old-00aaaa"));
    test::drainEvents();
    EXPECT_TRUE(events.empty());
}

} // namespace
} // namespace tavlimo
