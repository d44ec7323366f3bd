// One shown copy of the maker's app list: this application last, marked and not tappable; one
// impression per section; a tap opens only an https site, with the current app's id added.
#include "app/features/orvanta_apps/orvanta_apps_section_state.h"

#include "app/features/orvanta_apps/orvanta_apps_directory.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/captured_links.h"
#include "tests/support/screen_services_fixture.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Checks the section's state object directly, without a screen: the model it fills, the promo
// events it reports and the links it launches. A test may first write a cached list into the
// preferences, then calls mount(), reads rows through role() and simulates taps with open().
// Events and launches collect in screens_ and launcher_ for the whole test, so later expectations
// count what earlier steps left behind.
class OrvantaAppsSectionStateTest : public ::testing::Test {
protected:
    // Services and position are set before the section mounts, because mounting needs the services
    // and reports its impression under that position. Draining events afterwards lets the queued
    // work finish before the model is read.
    void mount(OrvantaAppsSectionState& section, const QString& position)
    {
        section.setServices(screens_.services());
        section.setPosition(position);
        section.mount();
        test::drainEvents();
    }
    // Reads the model by row and role, much as a list view would. The row is the position in the
    // shown order, not the entry's "sort" value.
    QVariant role(OrvantaAppsSectionState& section, int row, OrvantaAppListModel::Role which)
    {
        return section.apps()->data(section.apps()->index(row), which);
    }

    test::ScreenServicesFixture screens_;
    test::CapturedLinks launcher_;
};

TEST_F(OrvantaAppsSectionStateTest, WithoutCacheOrNetworkTheBuiltInListShowsThisAppLastAndMarked)
{
    OrvantaAppsSectionState section;
    mount(section, QStringLiteral("apps_screen"));
    // Stops here unless there are exactly three rows, which makes index 2 the last one below.
    ASSERT_EQ(section.apps()->rowCount(), 3);
    const int last = 2;
    EXPECT_EQ(role(section, last, OrvantaAppListModel::AppIdRole).toString(), QStringLiteral("tavlimo"));
    EXPECT_TRUE(role(section, last, OrvantaAppListModel::CurrentRole).toBool());
    EXPECT_FALSE(role(section, last, OrvantaAppListModel::TappableRole).toBool());
    EXPECT_TRUE(role(section, 0, OrvantaAppListModel::TappableRole).toBool());
    EXPECT_EQ(role(section, last, OrvantaAppListModel::TaglineRole).toString(),
              AppLocalizations::lookup(u"en").appDirTavlimoTagline());
    EXPECT_EQ(role(section, 0, OrvantaAppListModel::TaglineRole).toString(),
              AppLocalizations::lookup(u"en").appDirKeplioTagline());
    // The platforms are joined with middle dots for display, while the accessible label further
    // down separates the same names with plain spaces.
    EXPECT_EQ(role(section, last, OrvantaAppListModel::PlatformsRole).toString(),
              QStringLiteral("iOS · Android · macOS · Windows · Linux"));
    EXPECT_EQ(role(section, last, OrvantaAppListModel::IconSourceRole).toString(),
              QStringLiteral("qrc:/assets/images/apps/tavlimo.png"));
    // Name, tagline and platforms are joined with full-width commas, in English too.
    EXPECT_EQ(role(section, last, OrvantaAppListModel::AccessibleLabelRole).toString(),
              QStringLiteral("Tavlimo，") + AppLocalizations::lookup(u"en").appDirTavlimoTagline()
                  + QStringLiteral("，iOS Android macOS Windows Linux"));

    // Tapping this application's own row does nothing.
    section.open(QStringLiteral("tavlimo"));
    EXPECT_TRUE(launcher_->launches.empty());
    EXPECT_TRUE(screens_.promoEvents.filter(QStringLiteral("tap")).isEmpty());

    // The language changes while the section stays mounted, and the row that is already shown must
    // return the new tagline without another mount.
    section.setTexts(&AppLocalizations::lookup(u"ja"));
    EXPECT_EQ(role(section, last, OrvantaAppListModel::TaglineRole).toString(),
              AppLocalizations::lookup(u"ja").appDirTavlimoTagline());
}

TEST_F(OrvantaAppsSectionStateTest, EachSectionReportsOneImpressionAtItsPosition)
{
    OrvantaAppsSectionState page;
    mount(page, QStringLiteral("apps_screen"));
    // Mounting the same object again must not report a second impression, while another section
    // object reports its own. The expected list therefore holds two events for three mounts.
    page.unmount();
    page.mount();
    test::drainEvents();
    OrvantaAppsSectionState account;
    mount(account, QStringLiteral("account_page"));
    EXPECT_EQ(screens_.promoEvents,
              (QStringList{QStringLiteral("impression apps_screen"), QStringLiteral("impression account_page")}));
}

TEST_F(OrvantaAppsSectionStateTest, ATapReportsItselfAndOpensTheSiteWithTheCurrentAppAdded)
{
    // Tavlimo has the lowest sort value, 0, and must still come last. The others keep their order
    // from 1 to 4, so rows 0 to 3 are plain, query, insecure and script. The script entry needs
    // the longer raw string delimiter because its address contains a closing parenthesis followed
    // by a quote, which would end the shorter form early.
    screens_.preferences.setString(OrvantaAppsDirectory::kCacheKey, QStringLiteral(
        R"([{"id":"plain","name":"Plain","website":"https://orvanta.app/plain","sort":1},)"
        R"({"id":"query","name":"Query","website":"https://orvanta.app/q?lang=de","sort":2},)"
        R"({"id":"insecure","name":"Insecure","website":"http://orvanta.app/i","sort":3},)"
        R"json({"id":"script","name":"Script","website":"javascript:alert(1)","sort":4},)json"
        R"({"id":"tavlimo","name":"Tavlimo","website":"https://orvanta.app/t","sort":0}])"));
    OrvantaAppsSectionState section;
    mount(section, QStringLiteral("apps_screen"));
    ASSERT_EQ(section.apps()->rowCount(), 5);

    section.open(QStringLiteral("plain"));
    section.open(QStringLiteral("query"));
    test::drainEvents();
    ASSERT_EQ(launcher_->launches.size(), 2u);
    // An address without a query gains "?from=tavlimo". The next one already has "lang=de", which
    // must survive, so the id is appended with "&".
    EXPECT_EQ(launcher_->launches[0].first, QUrl(QStringLiteral("https://orvanta.app/plain?from=tavlimo")));
    EXPECT_EQ(launcher_->launches[0].second, LaunchMode::inAppWebView);
    EXPECT_EQ(launcher_->launches[1].first, QUrl(QStringLiteral("https://orvanta.app/q?lang=de&from=tavlimo")));
    EXPECT_EQ(screens_.promoEvents.filter(QStringLiteral("tap")),
              (QStringList{QStringLiteral("tap plain apps_screen"), QStringLiteral("tap query apps_screen")}));

    // Shown, but a site that is not https is never opened.
    EXPECT_FALSE(role(section, 2, OrvantaAppListModel::TappableRole).toBool());
    EXPECT_FALSE(role(section, 3, OrvantaAppListModel::TappableRole).toBool());
    // Calling open() directly bypasses the row's tappable flag, so this shows that the method
    // itself refuses such addresses.
    section.open(QStringLiteral("insecure"));
    section.open(QStringLiteral("script"));
    test::drainEvents();
    // Both totals are still the two from the earlier taps, so a refused address is neither
    // launched nor reported as a tap.
    EXPECT_EQ(launcher_->launches.size(), 2u);
    EXPECT_EQ(screens_.promoEvents.filter(QStringLiteral("tap")).size(), 2);
    // Entries without a built-in icon or an icon address show the placeholder.
    EXPECT_EQ(role(section, 0, OrvantaAppListModel::IconSourceRole).toString(), QString());
}

} // namespace
} // namespace tavlimo
