// The clipboard app host in the real root view over two real controllers against the local
// relay and account service: the security banner with its buttons, the desktop notification of
// a new notice, the status-bar menu's clipboard entries as the host shows them, and what the
// user picks in that menu.
#include "app/l10n/app_localizations.h"
#include "host/app_delegate.h"
#include "tests/support/clipboard_screen_fixture.h"

#include <QAction>
#include <QMenu>
#include <QQmlProperty>

namespace tavlimo {
namespace {

using test::ClipboardControllerRig;

// Plays two devices, laptop and phone, and checks how the laptop's controller state reaches the
// banner, the captured notifications and the status menu. Each test first enables or binds the
// laptop, then loads the app, and lets the phone join if it needs a notice. Changes arrive through
// events, so tests wait for a label, item or state, or flush, before they compare. Texts are
// compared with the localization tables, which makes the language current at that moment part of
// each check.
const AppLocalizations& english()
{
    return AppLocalizations::lookup(u"en");
}

class ClipboardAppHostScreenTest : public test::ClipboardScreenFixture {
protected:
    // The laptop's status menu as the host built it: its clipboard entries come first.
    QList<QAction*> menu()
    {
        // The status item is set up on first use and then kept, so later calls only read it.
        // Events are drained after the setup so that queued updates run before the entries are
        // read.
        host::AppDelegate& tray = laptop->tray;
        if (!tray.statusItem()) {
            tray.setupSystemTray();
            test::drainEvents();
        }
        return tray.statusItem()->menu()->actions();
    }
    // QList::value gives a null pointer for an index past the end, so a missing entry reads as an
    // empty text and a waiting caller simply polls again.
    QString entry(int index) { return menu().value(index) ? menu().value(index)->text() : QString(); }
    bool labelled(const QString& status) { return waitFor([&] { return entry(0) == status; }); }
    QString text(const char* name) { return QQmlProperty::read(visibleItem(QString::fromLatin1(name)), QStringLiteral("text")).toString(); }
    // Finding the object does not mean the dialog is showing; callers read its `opened` property
    // for that.
    QObject* dialog(const char* name) { return root()->findChild<QObject*>(QString::fromLatin1(name)); }
    bool bannerShown() { return visibleItem(QStringLiteral("clipboardSecurityBanner")) != nullptr; }
    // The laptop hears of the phone that joined the account's clipboard sync.
    void phoneJoins()
    {
        // A failed ASSERT in here leaves only this helper, and the calling test goes on to its own
        // checks.
        ASSERT_TRUE(enable(*phone));
        // The notice has to be in and the controller idle before the device list is refreshed,
        // since the banner takes the phone's name and its Remove button from that list.
        ASSERT_TRUE(waitFor([&] { return !controller().notices().isEmpty() && !controller().busy(); }));
        ASSERT_TRUE(laptop->run(controller().refreshDevices()));
        flush();
    }
};

TEST_F(ClipboardAppHostScreenTest, WithoutNoticesTheContentFillsTheWindowAndTheMenuSaysWhatSyncDoes)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(loadApp());
    EXPECT_FALSE(bannerShown());
    EXPECT_EQ(visibleItem(QStringLiteral("homeScreen"))->height(), root()->height()) << "no room kept for a banner";

    ASSERT_TRUE(labelled(english().clipboardOnlyDevice()));
    // The entries have fixed places: 0 is the status, 1 the history, 2 the pause toggle and 3 the
    // separator that ends the clipboard part.
    EXPECT_EQ(entry(1), english().clipboardHistoryTitle());
    EXPECT_EQ(entry(2), english().clipboardPause());
    EXPECT_TRUE(menu()[2]->isChecked()) << "sync is on";
    EXPECT_TRUE(menu()[3]->isSeparator());

    // Controller changes that leave the three labels as they were send nothing new: a label
    // put by hand on the menu stays.
    menu()[0]->setText(QStringLiteral("left alone"));
    ASSERT_TRUE(laptop->run(controller().refresh()));
    // Comparing with a filled optional fails for an empty result as well as for false.
    ASSERT_EQ(laptop->run(controller().setPreference(QStringLiteral("text"), true)), std::optional<bool>(true));
    flush();
    EXPECT_EQ(entry(0), QStringLiteral("left alone"));

    // A label that changes goes out again.
    ASSERT_TRUE(laptop->run(controller().setPaused(true)));
    ASSERT_TRUE(labelled(english().clipboardStatePaused()));
    EXPECT_EQ(entry(2), english().clipboardResume());

    // So does every label once the language changes.
    state_.changeLocale(QStringLiteral("de"));
    flush();
    // Sync is still paused, so the same state is now worded in German.
    ASSERT_TRUE(labelled(AppLocalizations::lookup(u"de").clipboardStatePaused()));
    EXPECT_EQ(entry(1), AppLocalizations::lookup(u"de").clipboardHistoryTitle());
}

TEST_F(ClipboardAppHostScreenTest, TheMenuTogglesPausingWhileSyncIsOnAndOpensTheClipboardWhileItIsOff)
{
    // Unlike enable, bind leaves sync off, which is the state the first half of this test needs.
    ASSERT_TRUE(bind(*laptop));
    ASSERT_TRUE(loadApp());
    ASSERT_TRUE(labelled(english().clipboardOffHint()));
    EXPECT_EQ(entry(2), english().clipboardTitle()) << "while off the item names the clipboard";
    EXPECT_FALSE(menu()[2]->isChecked());

    menu()[2]->trigger();
    ASSERT_TRUE(waitFor([&] { return home().currentTab() == position(NavigationTab::clipboard); }));
    EXPECT_FALSE(controller().enabled()) << "opening is all a toggle does while sync is off";

    // Moves off the clipboard tab first; it is still current from the step before, and the wait
    // below would otherwise pass at once.
    showTab(NavigationTab::connection);
    menu()[1]->trigger();
    ASSERT_TRUE(waitFor([&] { return home().currentTab() == position(NavigationTab::clipboard); }));

    ASSERT_EQ(laptop->run(controller().setEnabled(true)), std::optional<bool>(true));
    ASSERT_TRUE(laptop->run(controller().setPaused(true)));
    ASSERT_TRUE(labelled(english().clipboardStatePaused()));
    // Starting from another tab is what gives the later check that the tab stays its meaning.
    showTab(NavigationTab::connection);
    menu()[2]->trigger();
    ASSERT_TRUE(waitFor([&] { return !controller().paused() && !controller().busy(); })) << "resumed";
    EXPECT_EQ(home().currentTab(), position(NavigationTab::connection)) << "the tab stays";
    EXPECT_TRUE(labelled(english().clipboardOnlyDevice()));

    // Status and content events of the host are not the app host's business.
    laptop->copy(QStringLiteral("copied here"));
    // Once the copy is in the history its event has come through, so an unwanted tab switch would
    // have had its cause.
    ASSERT_TRUE(waitFor([&] { return !controller().history().isEmpty(); }));
    EXPECT_EQ(home().currentTab(), position(NavigationTab::connection));
}

TEST_F(ClipboardAppHostScreenTest, ANewDeviceShowsTheBannerAndANotificationUntilGotIt)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(openClipboardTab());
    phoneJoins();

    ASSERT_TRUE(waitFor([&] { return bannerShown(); }));
    const QString name = clipboard::ClipboardController::defaultDeviceLabel();
    EXPECT_EQ(text("clipboardBannerMessage"), english().clipboardNoticeEnabled(name))
        << "the device list holds the phone as verified";
    EXPECT_EQ(text("clipboardBannerWhen"), english().clipboardJustNow());
    EXPECT_NE(visibleItem(QStringLiteral("clipboardBannerRemove")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("clipboardBannerGotIt")), nullptr);
    EXPECT_LT(visibleItem(QStringLiteral("homeScreen"))->height(), root()->height()) << "the content sits below it";
    ASSERT_EQ(screens_.clipboardNotifications.size(), 1u);
    EXPECT_EQ(screens_.clipboardNotifications[0].first, english().clipboardTitle());
    // The notification names the device as the device list knew it when the notice came: by
    // its label once verified there, else by its platform.
    const QString body = screens_.clipboardNotifications[0].second;
    EXPECT_TRUE(body == english().clipboardNoticeEnabled(name) ||
                body == english().clipboardNoticeEnabled(english().clipboardPlatformLinux()))
        << body.toStdString();
    // An open notice takes the place of the usual status text until it is acknowledged.
    EXPECT_TRUE(labelled(english().clipboardNoticePending()));
    shot(QStringLiteral("clipboard-security-banner-en"));

    state_.changeLocale(QStringLiteral("de"));
    flush();
    EXPECT_EQ(text("clipboardBannerMessage"), AppLocalizations::lookup(u"de").clipboardNoticeEnabled(name));
    shot(QStringLiteral("clipboard-security-banner-de"));
    // Back to English, because the status label below is compared with the English text.
    state_.changeLocale(QStringLiteral("en"));
    flush();

    click(visibleItem(QStringLiteral("clipboardBannerGotIt")));
    ASSERT_TRUE(waitFor([&] { return !bannerShown(); }));
    // Got it marks the notice and keeps it in the list, so the banner depends on the mark and not
    // on the list being empty.
    EXPECT_TRUE(controller().notices().front().acknowledged);
    // The text is the connected one and not the only-device one of the first test, because the
    // phone is now enabled as well.
    EXPECT_TRUE(labelled(english().clipboardStateConnected())) << "the status text again";
    EXPECT_EQ(screens_.clipboardNotifications.size(), 1u) << "announced once";
}

TEST_F(ClipboardAppHostScreenTest, RemovingTheNewDeviceFromTheBannerAsksFirstAndSettlesItsNotice)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(loadApp());
    phoneJoins();
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("clipboardBannerRemove")) != nullptr; }));
    // Taken while the phone is still enabled, to be compared with the list after the removal. The
    // dereference relies on phoneJoins having given the phone its id.
    const QString phoneId = *phone->controller().deviceId();

    // Cancelled: nothing is asked of the controller.
    click(visibleItem(QStringLiteral("clipboardBannerRemove")));
    QObject* confirmation = dialog("clipboardRemoveConfirmation");
    ASSERT_TRUE(waitFor([&] { return QQmlProperty::read(confirmation, QStringLiteral("opened")).toBool(); }));
    EXPECT_EQ(QQmlProperty::read(confirmation, QStringLiteral("title")).toString(),
              english().clipboardRemoveTitle(clipboard::ClipboardController::defaultDeviceLabel()));
    // Closing without an action counts as cancelling, so both laptop and phone remain enabled.
    QMetaObject::invokeMethod(confirmation, "close");
    flush();
    EXPECT_EQ(controller().enabledDeviceCount(), 2);

    click(visibleItem(QStringLiteral("clipboardBannerRemove")));
    ASSERT_TRUE(waitFor([&] { return QQmlProperty::read(confirmation, QStringLiteral("opened")).toBool(); }));
    // Action 1 is the confirming one. It is raised on the dialog directly instead of by a click,
    // and the close that follows does not cancel it.
    QMetaObject::invokeMethod(confirmation, "actionTriggered", Q_ARG(int, 1));
    QMetaObject::invokeMethod(confirmation, "close");
    QObject* info = dialog("clipboardBannerInfo");
    // The info dialog reports the finished removal, so waiting for it lets the count, down from 2
    // to 1, be read without another wait.
    ASSERT_TRUE(waitFor([&] { return QQmlProperty::read(info, QStringLiteral("opened")).toBool(); }));
    EXPECT_EQ(QQmlProperty::read(info, QStringLiteral("text")).toString(), english().clipboardRemoved());
    EXPECT_EQ(controller().enabledDeviceCount(), 1);
    for (const auto& device : controller().devices())
        EXPECT_NE(device.deviceId, phoneId) << "revoked devices are not listed";

    QMetaObject::invokeMethod(info, "close");
    flush();
    EXPECT_FALSE(bannerShown()) << "removing the device settled its notice";
}

TEST_F(ClipboardAppHostScreenTest, ANoticeAboutADeviceNoLongerEnabledOffersOnlyGotIt)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(loadApp());
    phoneJoins();
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("clipboardBannerRemove")) != nullptr; }));

    // The phone turns its own sync off.
    ASSERT_EQ(phone->run(phone->controller().setEnabled(false)), std::optional<bool>(true));
    // The laptop's list has to be fetched again before the phone counts as off. The notice itself
    // is still unacknowledged, so the banner stays and only its Remove button goes.
    ASSERT_TRUE(laptop->run(controller().refreshDevices()));
    flush();
    EXPECT_TRUE(bannerShown());
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardBannerRemove")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("clipboardBannerGotIt")), nullptr);
}

} // namespace
} // namespace tavlimo
