// The home shell on screen: the bottom bar below 600 wide and the rail from 600, the tab area
// that survives a layout change and is rebuilt by a tab change, taps on the bar and the rail,
// and the switch to the device list when the first device connects.
#include "tests/support/app_screen_fixture.h"

#include <QPointer>
#include <QQmlProperty>

namespace tavlimo {
namespace {

class HomeScreenTest : public test::AppScreenFixture {
protected:
    QString titleOf(QQuickItem* page) const
    {
        return page ? QQmlProperty::read(page, QStringLiteral("title")).toString() : QString();
    }
};

TEST_F(HomeScreenTest, TheBarBelowSixHundredTheRailFromSixHundred)
{
    ASSERT_TRUE(loadApp(QSize(599, 800)));
    EXPECT_NE(visibleItem(QStringLiteral("bottomTabBar")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("sideRail")), nullptr);

    QPointer<QQuickItem> page = visibleItem(QStringLiteral("connectionScreen"));
    ASSERT_NE(page, nullptr);
    resize(QSize(600, 800));
    EXPECT_EQ(visibleItem(QStringLiteral("bottomTabBar")), nullptr);
    ASSERT_NE(visibleItem(QStringLiteral("sideRail")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("connectionScreen")), page.data()) << "the layout change keeps the page";
    EXPECT_EQ(item(QStringLiteral("tabArea"))->x(), 92);
    shot(QStringLiteral("home-rail-600"));

    // A tap on the rail changes the tab; coming back builds the page afresh.
    click(visibleItem(QStringLiteral("railItem4")));
    EXPECT_EQ(home().tab(), NavigationTab::settings);
    EXPECT_EQ(titleOf(visibleItem(QStringLiteral("settingsScreen"))), QStringLiteral("Settings"));
    click(visibleItem(QStringLiteral("railItem1")));
    EXPECT_TRUE(page.isNull()) << "the page left went with its tab";
    EXPECT_NE(visibleItem(QStringLiteral("connectionScreen")), nullptr);
}

TEST_F(HomeScreenTest, TheBarSelectsEachTabAndTheTabsToComeShowTheirTitles)
{
    ASSERT_TRUE(loadApp());
    const std::tuple<int, const char*, const char*> tabs[] = {
        {2, "clipboardHomeScreen", "Clipboard sync"}, {3, "fileManagerScreen", "File Manager"}, {4, "settingsScreen", "Settings"}};
    for (const auto& [index, page, title] : tabs) {
        click(visibleItem(QStringLiteral("tabBarItem%1").arg(index)));
        EXPECT_EQ(home().currentTab(), index);
        EXPECT_EQ(titleOf(visibleItem(QString::fromUtf8(page))), QString::fromUtf8(title));
    }
    click(visibleItem(QStringLiteral("tabBarItem0")));
    EXPECT_NE(visibleItem(QStringLiteral("deviceListScreen")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("deviceEmptyCard")), nullptr);
    shot(QStringLiteral("home-devices-empty"));
}

TEST_F(HomeScreenTest, TheFirstDeviceOpensTheDeviceListAndTheLastLeavingReturnsToTheConnectionPage)
{
    ASSERT_TRUE(loadApp());
    shot(QStringLiteral("home-connection"));
    screens_.put({.id = QStringLiteral("web_1"), .name = QStringLiteral("Chrome on Pixel")});
    flush();
    EXPECT_EQ(home().tab(), NavigationTab::devices);
    EXPECT_NE(visibleItem(QStringLiteral("deviceRow_web_1")), nullptr);
    shot(QStringLiteral("home-first-device"));

    screens_.put({.id = QStringLiteral("web_1"), .name = QStringLiteral("Chrome on Pixel"), .connected = false});
    flush();
    EXPECT_EQ(home().tab(), NavigationTab::connection);
    EXPECT_NE(visibleItem(QStringLiteral("connectionScreen")), nullptr);
}

} // namespace
} // namespace tavlimo
