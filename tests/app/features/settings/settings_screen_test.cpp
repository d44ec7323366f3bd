// The settings tab on screen, inside the home shell: its rows as loaded from the core, the port
// dialog and its table of inputs, the log-in switch that takes the host's word, the language
// popup that switches the whole application, the update row, the privacy link and its alert,
// and the pages it leads to.
#include "app/core/config/app_config.h"
#include "app/core/config/network_config.h"
#include "app/core/services/settings_service.h"
#include "app/core/utils/url_opener.h"
#include "app/features/common/window_popup.h"
#include "tests/support/app_screen_fixture.h"
#include "tests/support/captured_links.h"
#include "tests/support/desktop_handlers.h"

#include <QQmlProperty>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// Drives the settings tab through a loaded application window: each test finds items by object
// name, clicks them or writes to them, and compares what is shown with the fakes in screens_,
// which stand in for the host, the network settings, the preferences and the package. openSettings
// has to succeed first, because a lookup gives null for an item that is not visible. Rows and
// fields are looked up as visible items, while the popups of this screen are found by name and
// judged by their opened property. Openings and closings are awaited with waitFor, and flush
// stands between an action and the checks that depend on its later effects.
class SettingsScreenTest : public test::AppScreenFixture {
protected:
    // Stored before the application loads, so that the port row has a bound port to show. It
    // differs from the initial port 5151 in the dialog, so a row that took the configured port by
    // mistake would fail the checks for 5152.
    void SetUp() override { screens_.preferences.setInt(SettingsService::kServerPortKey, 5152); }

    // Gives false when the application does not load or the screen does not turn up in time.
    // Callers wrap it in ASSERT_TRUE, since going on would work with rows that are not there.
    bool openSettings()
    {
        if (!loadApp())
            return false;
        showTab(NavigationTab::settings);
        return waitFor([this] { return visibleItem(QStringLiteral("settingsScreen")) != nullptr; });
    }
    QString detailOf(const QString& row) const { return property(visibleItem(row), QStringLiteral("detail")).toString(); }
    // Searches the object tree and not the visible items, so a closed popup is still found and its
    // opened property can be read as false.
    QObject* popup(const QString& name) const { return root()->findChild<QObject*>(name); }
    bool opened(const QString& name) const { return property(popup(name), QStringLiteral("opened")).toBool(); }
    // Replaces the whole text in one step by writing the property instead of sending key presses.
    // Nothing is saved by this; the tests click portSave afterwards.
    void type(const QString& field, const QString& text)
    {
        QQmlProperty::write(visibleItem(field), QStringLiteral("text"), text);
    }
    // Waits until the alert has closed. Without that, the next case in a loop, which waits for an
    // open alert, could be satisfied by the one still closing and read the wrong text.
    void closeAlert()
    {
        click(visibleItem(QStringLiteral("alertAction0")));
        EXPECT_TRUE(waitFor([this] { return !opened(QStringLiteral("settingsAlert")); }));
    }
};

TEST_F(SettingsScreenTest, EveryRowShowsWhatTheCoreHolds)
{
    // Set before loading: the switch has to come up checked from the host's state, without a
    // click.
    screens_.host.loginItemEnabled = true;
    ASSERT_TRUE(openSettings());
    flush();
    EXPECT_EQ(detailOf(QStringLiteral("portRow")), QStringLiteral("5152"));
    EXPECT_EQ(detailOf(QStringLiteral("languageRow")), QStringLiteral("System Default"));
    EXPECT_EQ(detailOf(QStringLiteral("deviceNameRow")), QStringLiteral("Anna's ThinkPad"));
    EXPECT_EQ(detailOf(QStringLiteral("versionRow")), QStringLiteral("1.0.0"));
    ASSERT_NE(visibleItem(QStringLiteral("launchAtStartupRow")), nullptr);
    EXPECT_TRUE(property(visibleItem(QStringLiteral("launchAtStartupSwitch")), QStringLiteral("checked")).toBool());
    EXPECT_NE(visibleItem(QStringLiteral("accountEntryCard")), nullptr);
    shot(QStringLiteral("settings"));
}

TEST_F(SettingsScreenTest, WithoutLogInItemSupportTheRowIsNotThere)
{
    screens_.host.loginItemSupported = false;
    ASSERT_TRUE(openSettings());
    // Lets pending work run first, so that a null row means it was left out and not that it is
    // merely late.
    flush();
    EXPECT_EQ(visibleItem(QStringLiteral("launchAtStartupRow")), nullptr);
}

TEST_F(SettingsScreenTest, TheLogInSwitchSpringsBackWhenTheHostRefuses)
{
    ASSERT_TRUE(openSettings());
    flush();
    QQuickItem* toggle = visibleItem(QStringLiteral("launchAtStartupSwitch"));
    ASSERT_NE(toggle, nullptr);
    // The login item starts off, so this click turns it on, and the host accepts: the switch and
    // the host agree afterwards.
    click(toggle);
    flush();
    EXPECT_TRUE(property(toggle, QStringLiteral("checked")).toBool());
    EXPECT_TRUE(screens_.host.loginItemEnabled);

    // The next click asks for off and is refused. The host stays on, and the switch must be back
    // at on as well; one that kept its own clicked state would show off here.
    screens_.host.refuseLoginItemChanges = true;
    click(toggle);
    flush();
    EXPECT_TRUE(property(toggle, QStringLiteral("checked")).toBool());
    EXPECT_TRUE(screens_.host.loginItemEnabled);
}

TEST_F(SettingsScreenTest, ThePortDialogRefusesWhatIsOutOfRangeAndSavesTheRest)
{
    ASSERT_TRUE(openSettings());
    click(visibleItem(QStringLiteral("portRow")));
    ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("portDialog")); }));
    // The dialog starts from the network settings, initial port 5151 and 10 attempts, and not from
    // the bound port 5152 that the row shows.
    EXPECT_EQ(property(visibleItem(QStringLiteral("initialPortField")), QStringLiteral("text")).toString(),
              QStringLiteral("5151"));
    EXPECT_EQ(property(visibleItem(QStringLiteral("maxPortAttemptsField")), QStringLiteral("text")).toString(),
              QStringLiteral("10"));
    shot(QStringLiteral("settings-port-dialog"));

    struct Case {
        const char* port;
        const char* attempts;
    };
    // Each pair has one bad value beside a good one, so the refusal can come from that value
    // alone. 0 and 65536 lie just outside the port numbers 1 to 65535, abc is no number, and 101
    // attempts is one more than the 100 that is accepted further down.
    const Case refused[] = {{"0", "10"}, {"65536", "10"}, {"abc", "10"}, {"5151", "101"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.port) + " / " + c.attempts);
        type(QStringLiteral("initialPortField"), QString::fromLatin1(c.port));
        type(QStringLiteral("maxPortAttemptsField"), QString::fromLatin1(c.attempts));
        click(visibleItem(QStringLiteral("portSave")));
        ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("settingsAlert")); }));
        EXPECT_EQ(property(popup(QStringLiteral("settingsAlert")), QStringLiteral("title")).toString(),
                  QStringLiteral("Input Error"));
        // The std::string makes this compare characters and not two pointers. One screenshot, from
        // the first case, stands for the four refusals.
        if (c.port == std::string("0"))
            shot(QStringLiteral("settings-port-input-error"));
        closeAlert();
        // The dialog stays with what was typed.
        EXPECT_TRUE(opened(QStringLiteral("portDialog")));
        EXPECT_EQ(property(visibleItem(QStringLiteral("initialPortField")), QStringLiteral("text")).toString(),
                  QString::fromLatin1(c.port));
        // Checked after every refusal, because a save that stored the port before validating it
        // would still show the alert but leave 0 or 65536 here.
        EXPECT_EQ(screens_.network.initialPort(), 5151);
    }

    type(QStringLiteral("initialPortField"), QStringLiteral("6000"));
    // 100 is the largest number of attempts accepted here, right beside the refused 101.
    type(QStringLiteral("maxPortAttemptsField"), QStringLiteral("100"));
    click(visibleItem(QStringLiteral("portSave")));
    // A successful save uses the same alert popup as a refusal. What tells them apart is that the
    // dialog closes and that the text asks for a restart.
    ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("settingsAlert")); }));
    EXPECT_TRUE(waitFor([this] { return !opened(QStringLiteral("portDialog")); }));
    EXPECT_EQ(property(popup(QStringLiteral("settingsAlert")), QStringLiteral("text")).toString(),
              QStringLiteral("Settings saved. Please restart the app to take effect."));
    EXPECT_EQ(screens_.network.initialPort(), 6000);
    EXPECT_EQ(screens_.network.maxPortAttempts(), 100);
    // The settings in memory are checked before this and the stored preference after it, so the
    // write to the preferences may happen a little later than the save.
    flush();
    EXPECT_EQ(screens_.preferences.getInt(NetworkConfig::kInitialPortKey), 6000);
    // The row keeps the port the server last bound.
    EXPECT_EQ(detailOf(QStringLiteral("portRow")), QStringLiteral("5152"));
}

TEST_F(SettingsScreenTest, ALanguageChosenInThePopupSwitchesTheWholeApplication)
{
    ASSERT_TRUE(openSettings());
    click(visibleItem(QStringLiteral("languageRow")));
    ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("languageSheet")); }));
    shot(QStringLiteral("settings-language-popup"));

    click(visibleItem(QStringLiteral("language_ja")));
    flush();
    // The choice takes effect with the click itself: the locale and the stored code are already ja
    // before Done is clicked.
    EXPECT_EQ(state_.locale(), QStringLiteral("ja"));
    EXPECT_EQ(screens_.preferences.getString(SettingsService::kLanguageCodeKey), QStringLiteral("ja"));
    // The popup stays until Done.
    EXPECT_TRUE(opened(QStringLiteral("languageSheet")));
    click(visibleItem(QStringLiteral("languageDone")));
    ASSERT_TRUE(waitFor([this] { return !opened(QStringLiteral("languageSheet")); }));
    flush();
    // The row names the chosen language in its own script, in place of System Default.
    EXPECT_EQ(detailOf(QStringLiteral("languageRow")), QStringLiteral("日本語"));
    shot(QStringLiteral("settings-japanese"));
}

// The host's updater never checks; the answer says how this copy is updated, and this build,
// made from source, says so.
TEST_F(SettingsScreenTest, TheUpdateRowSaysWhereUpdatesComeFromForThisBuild)
{
    ASSERT_TRUE(openSettings());
    PackageInfo packaged = PackageInfo::current();
    // A copy of the current package with just the installation changed, so the different answer
    // can come from nothing else.
    packaged.installation = Installation::distributionPackage;
    const std::pair<PackageInfo, QString> cases[] = {
        {PackageInfo::current(), QStringLiteral("This copy of Tavlimo was built from source and does not update itself. "
                                                "To update it, build a newer version from the source.")},
        {packaged, QStringLiteral("Tavlimo is updated by your system's package manager.")},
    };
    for (const auto& [package, text] : cases) {
        // Swapped while the application is already running, so the row has to read the package at
        // each click and not keep the one from loading.
        screens_.package = package;
        click(visibleItem(QStringLiteral("updateRow")));
        ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("settingsAlert")); }));
        EXPECT_EQ(property(popup(QStringLiteral("settingsAlert")), QStringLiteral("text")).toString(), text);
        if (package.installation == Installation::builtFromSource)
            shot(QStringLiteral("settings-update"));
        closeAlert();
    }
    // Each of the two clicks reached the host's updater once, although the answer shown depends on
    // the installation.
    EXPECT_EQ(screens_.host.updateChecks, 2);
}

TEST_F(SettingsScreenTest, ThePrivacyRowOpensThePageForTheLanguage)
{
    // Records each launch as a link and a launch mode, which are compared at the end. It is in
    // place before the application loads.
    test::CapturedLinks launcher;
    ASSERT_TRUE(openSettings());
    // The language changes after the screen is up, so a link fixed at loading time would be the
    // wrong one.
    state_.changeLocale(QStringLiteral("zh"));
    flush();
    click(visibleItem(QStringLiteral("privacyRow")));
    flush();
    ASSERT_EQ(launcher->launches.size(), 1u);
    EXPECT_EQ(launcher->launches[0].first.toString(), AppConfig::getPrivacyPolicyUrl(QStringLiteral("zh")));
    EXPECT_EQ(launcher->launches[0].second, LaunchMode::inAppWebView);
}

// The desktop's real opener, with no browser that starts: the link opener's alert says so.
TEST_F(SettingsScreenTest, APrivacyPageThatNoBrowserOpensShowsTheAlert)
{
    test::DesktopHandlers desktop;
    // The opener reports a failure through this presenter, so the alert is looked for as alertText
    // and not as settingsAlert.
    UrlOpener::setAlertPresenter(&WindowPopup::alert);
    ASSERT_TRUE(openSettings());
    click(visibleItem(QStringLiteral("privacyRow")));
    ASSERT_TRUE(waitFor([this] { return visibleItem(QStringLiteral("alertText")) != nullptr; }));
    EXPECT_EQ(property(visibleItem(QStringLiteral("alertText")), QStringLiteral("text")).toString(),
              QStringLiteral("Couldn't open the link. Please try again later."));
    click(visibleItem(QStringLiteral("alertAction0")));
    EXPECT_TRUE(waitFor([this] { return visibleItem(QStringLiteral("alertText")) == nullptr; }));
    // The presenter is set on the class and outlives this test, so it is cleared to keep later
    // tests in the same process from reaching it.
    UrlOpener::setAlertPresenter({});
}

TEST_F(SettingsScreenTest, TheRowsLeadToTheirPagesAndBack)
{
    ASSERT_TRUE(openSettings());
    const std::pair<const char*, const char*> pages[] = {
        {"trustedDevicesRow", "trustedDevicesScreen"},
        {"contactRow", "contactUsScreen"},
        {"orvantaAppsRow", "orvantaAppsScreen"},
    };
    for (const auto& [row, page] : pages) {
        SCOPED_TRACE(row);
        click(visibleItem(QString::fromLatin1(row)));
        ASSERT_TRUE(waitFor([&] { return visibleItem(QString::fromLatin1(page)) != nullptr; }));
        // Looked up inside the page, so that an item of the same name elsewhere in the window
        // cannot be clicked instead.
        QQuickItem* back = itemIn(visibleItem(QString::fromLatin1(page)), QStringLiteral("navigationBack"));
        ASSERT_NE(back, nullptr);
        click(back);
        // The page has to be gone before the next turn, which clicks its row on the settings
        // screen again.
        ASSERT_TRUE(waitFor([&] { return visibleItem(QString::fromLatin1(page)) == nullptr; }));
    }
}

} // namespace
} // namespace tavlimo
