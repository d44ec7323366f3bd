// The home shell's tab rules: where it opens, the switch to the device list on the first
// device and back to the connection page when the last one leaves, the tab selection's
// range, and nothing at all once the shell is gone.
#include "app/features/home/home_screen_state.h"
#include "tests/support/debug_print_capture.h"
#include "tests/support/screen_services_fixture.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Feeds device changes into the fixture's registry and reads back which tab the shell has chosen.
// The shell gets its services in SetUp() and starts to follow the registry only after show(),
// which mounts it and lets the work after the first frame run. From then on put() reaches the
// shell at once, so the tests compare the tab directly after it. Captured debug output confirms
// which rule made a switch.
class HomeScreenStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_.setServices(fixture_.services());
    }

    void show()
    {
        home_.mount();
        fixture_.settle();
    }
    test::TestDevice device(const QString& id, bool connected = true)
    {
        return {.id = id, .name = QStringLiteral("Phone ") + id, .connected = connected};
    }

    test::ScreenServicesFixture fixture_;
    HomeScreenState home_;
    test::DebugPrintCapture printed_;
};

TEST_F(HomeScreenStateTest, OpensOnTheConnectionTabUnlessADeviceIsConnectedAlready)
{
    show();
    EXPECT_EQ(home_.tab(), NavigationTab::connection);

    // A second shell is needed because the first is already mounted, and this case wants the
    // device in the registry before the mount.
    HomeScreenState second;
    second.setServices(fixture_.services());
    fixture_.put(device(QStringLiteral("a")));
    second.mount();
    EXPECT_EQ(second.tab(), NavigationTab::connection) << "the registry is read after the first frame";
    fixture_.settle();
    EXPECT_EQ(second.tab(), NavigationTab::devices);
    EXPECT_EQ(second.connectedDevices().size(), 1u);
}

TEST_F(HomeScreenStateTest, TheFirstDeviceOpensTheDeviceListOnlyFromTheConnectionTab)
{
    show();
    fixture_.put(device(QStringLiteral("a")));
    EXPECT_EQ(home_.tab(), NavigationTab::devices);
    EXPECT_TRUE(printed_.contains(QStringLiteral("新设备已连接: Phone a (a)")));
    EXPECT_TRUE(printed_.contains(QStringLiteral("在连接页面检测到新设备，切换到设备列表页面")));

    // An update of a device already connected leaves the tab where it is.
    home_.navigateToTab(NavigationTab::connection);
    // The same id with a new name is an update, not an arrival. The tab stays, yet the stored
    // device takes the new name.
    fixture_.put({.id = QStringLiteral("a"), .name = QStringLiteral("Renamed")});
    EXPECT_EQ(home_.tab(), NavigationTab::connection);
    EXPECT_EQ(home_.connectedDevices().front().name(), QStringLiteral("Renamed"));

    for (NavigationTab other : {NavigationTab::clipboard, NavigationTab::fileManager, NavigationTab::settings}) {
        home_.navigateToTab(other);
        // The id is built from the tab's name, so each round brings a device not seen before. A
        // repeated id would be only an update and would not test the rule.
        fixture_.put(device(QStringLiteral("new_") + memberName(other)));
        EXPECT_EQ(home_.tab(), other);
    }
}

TEST_F(HomeScreenStateTest, TheLastDeviceLeavingOpensTheConnectionTabExceptFromClipboardAndConnection)
{
    struct Case {
        NavigationTab shown;
        NavigationTab after;
    };
    const Case cases[] = {
        {NavigationTab::devices, NavigationTab::connection},  {NavigationTab::fileManager, NavigationTab::connection},
        {NavigationTab::settings, NavigationTab::connection}, {NavigationTab::clipboard, NavigationTab::clipboard},
        {NavigationTab::connection, NavigationTab::connection},
    };
    show();
    for (const Case& c : cases) {
        fixture_.put(device(QStringLiteral("a")));
        fixture_.put(device(QStringLiteral("b")));
        // The tab is set after both devices are in, because their arrival may itself switch tabs.
        // Each round thus starts from the tab in its row, whatever the round before left behind.
        home_.navigateToTab(c.shown);
        // With b still connected the tab must hold. Only the step from one device to none may move
        // it.
        fixture_.put(device(QStringLiteral("a"), false));
        EXPECT_EQ(home_.tab(), c.shown) << "one of two devices left";
        fixture_.put(device(QStringLiteral("b"), false));
        EXPECT_EQ(home_.tab(), c.after) << memberName(c.shown).toStdString();
    }
    EXPECT_TRUE(printed_.contains(QStringLiteral("设备已断开连接: Phone b (b)")));
    EXPECT_TRUE(printed_.contains(QStringLiteral("所有设备已断开，切换到连接页面")));

    // A device that was never connected going offline changes nothing.
    home_.navigateToTab(NavigationTab::settings);
    // No device is connected at this point, and the tab still stays on settings. The switch hangs
    // on a connected device leaving, not on the list being empty.
    fixture_.put(device(QStringLiteral("stranger"), false));
    EXPECT_EQ(home_.tab(), NavigationTab::settings);
}

TEST_F(HomeScreenStateTest, ATabIndexOutsideTheFiveSelectsTheConnectionTab)
{
    show();
    // The order matters: each index out of range follows one that selects another tab. Index 3
    // opens the file manager, so the 5 after it must really move to the connection tab. If it were
    // ignored, the file manager would still be showing.
    const std::pair<int, NavigationTab> cases[] = {
        {0, NavigationTab::devices},     {3, NavigationTab::fileManager}, {5, NavigationTab::connection},
        {4, NavigationTab::settings},    {-1, NavigationTab::connection}, {2, NavigationTab::clipboard},
        {99, NavigationTab::connection},
    };
    for (const auto& [index, tab] : cases) {
        home_.selectTab(index);
        EXPECT_EQ(home_.tab(), tab) << index;
    }
}

TEST_F(HomeScreenStateTest, NothingChangesTheTabOnceTheShellIsGone)
{
    show();
    // After this the two tab calls and a new device would each lead away from the connection tab,
    // so an unchanged tab shows that all three were ignored.
    home_.unmount();
    home_.navigateToTab(NavigationTab::settings);
    home_.selectTab(0);
    fixture_.put(device(QStringLiteral("a")));
    EXPECT_EQ(home_.tab(), NavigationTab::connection);
    EXPECT_TRUE(home_.connectedDevices().empty());
}

TEST_F(HomeScreenStateTest, TheRailTakesOverFromSixHundredWide)
{
    // The limit belongs to the rail: 599.9 still gets the bar and exactly 600 gets the rail.
    EXPECT_FALSE(HomeScreenState::usesRail(599.9));
    EXPECT_TRUE(HomeScreenState::usesRail(600));
    // The destinations stand in the order of the tab indexes, so entry 0 is the device list and
    // entry 4 the settings.
    const QVariantList destinations = home_.destinations();
    ASSERT_EQ(destinations.size(), 5);
    EXPECT_EQ(destinations[0].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Device"));
    EXPECT_EQ(destinations[4].toMap().value(QStringLiteral("icon")).toString(), QStringLiteral("gear"));
}

} // namespace
} // namespace tavlimo
