// The maker's app list on screen, reached from the settings tab: without a cached copy or a
// network it is the built-in list, this application last, dimmed, marked and not tappable;
// another app's row opens its site.
#include "app/features/orvanta_apps/orvanta_apps_directory.h"
#include "tests/support/app_screen_fixture.h"
#include "tests/support/captured_links.h"

namespace tavlimo {
namespace {

// Opens the app list page through the settings tab of the running program and checks both what its
// rows show and what a tap on them launches. Tests begin with openPage(), which waits for this
// application's own row as the sign that the list is there. Launched links are then read from
// launcher_, and impressions and taps from screens_.promoEvents.
class OrvantaAppsScreenTest : public test::AppScreenFixture {
protected:
    bool openPage() { return openFromSettings(QStringLiteral("orvantaAppsRow"), QStringLiteral("appRow_tavlimo")); }

    test::CapturedLinks launcher_;
};

TEST_F(OrvantaAppsScreenTest, TheBuiltInListEndsWithThisAppDimmedAndMarked)
{
    ASSERT_TRUE(openPage());
    QQuickItem* current = visibleItem(QStringLiteral("appRow_tavlimo"));
    QQuickItem* keplio = visibleItem(QStringLiteral("appRow_keplio"));
    QQuickItem* murmo = visibleItem(QStringLiteral("appRow_murmo"));
    ASSERT_TRUE(current && keplio && murmo);
    EXPECT_LT(keplio->y(), murmo->y());
    EXPECT_LT(murmo->y(), current->y());
    EXPECT_NE(itemIn(current, QStringLiteral("currentAppMark")), nullptr);
    EXPECT_TRUE(itemIn(current, QStringLiteral("currentAppMark"))->isVisible());
    // The mark exists in other rows too and is merely hidden there, so its visibility is what has
    // to be compared.
    EXPECT_FALSE(itemIn(keplio, QStringLiteral("currentAppMark"))->isVisible());
    EXPECT_FALSE(property(current, QStringLiteral("enabled")).toBool());
    // Compares the whole list, so a second impression or an early tap event would fail here.
    EXPECT_EQ(screens_.promoEvents, QStringList{QStringLiteral("impression apps_screen")});
    shot(QStringLiteral("orvanta-apps"));

    // The dead row is tapped first, while no launch is recorded yet, so launches[0] below can come
    // from keplio alone.
    click(current);
    flush();
    EXPECT_TRUE(launcher_->launches.empty());
    click(keplio);
    flush();
    ASSERT_EQ(launcher_->launches.size(), 1u);
    EXPECT_EQ(launcher_->launches[0].first.query(), QStringLiteral("from=tavlimo"));
    EXPECT_EQ(screens_.promoEvents.last(), QStringLiteral("tap keplio apps_screen"));
}

TEST_F(OrvantaAppsScreenTest, AnEntryWithoutAnIconShowsThePlaceholder)
{
    // The cache is filled before the page opens, so these two entries replace the built-in list.
    // Neither names an icon, yet tavlimo shows one because its picture is built in.
    screens_.preferences.setString(OrvantaAppsDirectory::kCacheKey, QStringLiteral(
        R"([{"id":"pixoro","name":"Pixoro","website":"https://orvanta.app/pixoro","sort":10,"platforms":["macOS"]},)"
        R"({"id":"tavlimo","name":"Tavlimo","website":"https://orvanta.app/tavlimo","sort":40}])"));
    ASSERT_TRUE(openPage());
    QQuickItem* pixoro = visibleItem(QStringLiteral("appRow_pixoro"));
    ASSERT_NE(pixoro, nullptr);
    EXPECT_TRUE(itemIn(pixoro, QStringLiteral("iconPlaceholder"))->isVisible());
    EXPECT_FALSE(itemIn(visibleItem(QStringLiteral("appRow_tavlimo")), QStringLiteral("iconPlaceholder"))->isVisible());
    shot(QStringLiteral("orvanta-apps-cached"));
}

} // namespace
} // namespace tavlimo
