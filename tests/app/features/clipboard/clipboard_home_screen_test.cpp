// The clipboard tab in the real root view over a real controller and a second device, both
// against the local relay: the signed-out card, switching sync on, the status row, the five
// newest records and the whole history, copying a record from the tile.
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/features/common/overlay_layer.h"
#include "tests/support/app_screen_fixture.h"
#include "tests/support/clipboard_controller_rig.h"
#include "tests/support/clipboard_fixtures.h"
#include "tests/support/fake_clipboard_relay.h"

#include <QQmlProperty>
#include <QTemporaryDir>

namespace tavlimo {
namespace {

using clipboard::ClipboardController;
using clipboard::ClipboardCryptoRuntime;
using clipboard::ClipboardCryptoService;
using test::ClipboardControllerRig;

const QString kEmail = QStringLiteral("someone@example.com");
const QString kPassword = QStringLiteral("correct horse battery staple");

// Two devices of one account against the local relay and the local account service: this one,
// whose controller the screens show, and a phone.
struct TwoClipboardDevices {
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    test::VirtualClock clock{QDateTime::currentDateTime()};
    test::FakeClipboardRelay relay{clock, *crypto};
    test::FakeAccountService accounts;
    QTemporaryDir folder;
    std::unique_ptr<ClipboardControllerRig> laptop = device(QStringLiteral("laptop"));
    std::unique_ptr<ClipboardControllerRig> phone = device(QStringLiteral("phone"));

    TwoClipboardDevices()
    {
        accounts.nowSeconds = [this] { return clock.nowMs() / 1000; };
    }
    std::unique_ptr<ClipboardControllerRig> device(const QString& name)
    {
        return std::make_unique<ClipboardControllerRig>(clock, accounts, relay.originText(), folder.path() + u'/' + name);
    }
};

class ClipboardHomeScreenTest : protected TwoClipboardDevices, public test::AppScreenFixture {
protected:
    ClipboardHomeScreenTest() : AppScreenFixture(&laptop->controller())
    {
        // The screens tell the records' times by the devices' clock.
        screens_.clock.setNow(clock.now());
    }

    ClipboardController& controller() { return laptop->controller(); }
    // The device's user signs in to the one account, which the relay then serves.
    void bind(ClipboardControllerRig& rig)
    {
        ASSERT_TRUE(rig.signIn(kEmail, kPassword));
        relay.serveAccount(rig.account().state().profile()->accountId());
        ASSERT_TRUE(rig.start());
        ASSERT_TRUE(test::waitUntil([&] { return rig.controller().accountId().has_value() && !rig.controller().busy(); }));
    }
    void enable(ClipboardControllerRig& rig)
    {
        bind(rig);
        ASSERT_EQ(rig.run(rig.controller().setEnabled(true)), std::optional<bool>(true));
        ASSERT_TRUE(test::waitUntil([&] { return rig.controller().streamReady(); }));
        ASSERT_TRUE(rig.run(rig.controller().refresh()));
    }
    void openClipboardTab()
    {
        ASSERT_TRUE(loadApp());
        showTab(NavigationTab::clipboard);
        ASSERT_NE(visibleItem(QStringLiteral("clipboardHomeScreen")), nullptr);
    }
    QObject* homeState() { return item(QStringLiteral("clipboardHomeScreen"))->findChild<QObject*>(QStringLiteral("clipboardHomeState")); }
    QString read(const char* name) { return QQmlProperty::read(homeState(), QString::fromLatin1(name)).toString(); }
    int tiles() const
    {
        int shown = 0;
        for (const QString& id : recordIds())
            shown += visibleItem(QStringLiteral("recordTile_") + id) ? 1 : 0;
        return shown;
    }
    QStringList recordIds() const
    {
        QStringList ids;
        for (const auto& line : laptop->controller().history())
            ids << line.id;
        return ids;
    }
};

TEST_F(ClipboardHomeScreenTest, SignedOutShowsTheInvitationAndOnlyTheAdvancedSection)
{
    ASSERT_TRUE(laptop->start());
    openClipboardTab();
    EXPECT_NE(visibleItem(QStringLiteral("clipboardSignedOutCard")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardSwitch")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardRecentSection")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardOptions")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("clipboardServer")), nullptr);
    shot(QStringLiteral("clipboard-signed-out-en"));

    // The sign-in action opens the sign-in page on the tab's navigator.
    click(visibleItem(QStringLiteral("clipboardSignIn")));
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("accountLoginScreen")) != nullptr; }));
}

TEST_F(ClipboardHomeScreenTest, TheSwitchEnablesSyncAndTheStatusRowSaysItIsTheOnlyDevice)
{
    bind(*laptop);
    openClipboardTab();
    QQuickItem* toggle = visibleItem(QStringLiteral("clipboardSwitch"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(QQmlProperty::read(toggle, QStringLiteral("checked")).toBool());
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardStatusRow")), nullptr) << "no note while off";
    EXPECT_EQ(visibleItem(QStringLiteral("option_pause")), nullptr);
    shot(QStringLiteral("clipboard-off-en"));

    click(toggle);
    ASSERT_TRUE(test::waitUntil([&] { return controller().enabled() && !controller().busy(); }));
    flush();
    EXPECT_TRUE(QQmlProperty::read(visibleItem(QStringLiteral("clipboardSwitch")), QStringLiteral("checked")).toBool());
    ASSERT_NE(visibleItem(QStringLiteral("clipboardStatusNote")), nullptr);
    EXPECT_EQ(QQmlProperty::read(visibleItem(QStringLiteral("clipboardStatusNote")), QStringLiteral("text")).toString(),
              AppLocalizations::lookup(u"en").clipboardOnlyDevice());
    EXPECT_NE(visibleItem(QStringLiteral("option_pause")), nullptr);
    shot(QStringLiteral("clipboard-on-en"));
}

TEST_F(ClipboardHomeScreenTest, SevenRecordsFromTheOtherDeviceShowFiveTilesAndViewAll)
{
    enable(*laptop);
    enable(*phone);
    for (int i = 1; i <= 7; ++i)
        ASSERT_EQ(phone->run(phone->controller().sendText(QStringLiteral("record %1").arg(i))), std::optional<bool>(true));
    ASSERT_TRUE(laptop->run(controller().refresh()));
    ASSERT_TRUE(test::waitUntil([&] { return controller().history().size() == 7; }));
    openClipboardTab();

    EXPECT_EQ(tiles(), 5);
    QQuickItem* viewAll = visibleItem(QStringLiteral("clipboardViewAll"));
    ASSERT_NE(viewAll, nullptr);
    EXPECT_EQ(QQmlProperty::read(viewAll, QStringLiteral("title")).toString(), QStringLiteral("View all (7)"));
    QQuickItem* newest = visibleItem(QStringLiteral("recordTile_") + recordIds().first());
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(QQmlProperty::read(newest, QStringLiteral("recordText")).toString(), QStringLiteral("record 7"));
    const QString source = QQmlProperty::read(newest, QStringLiteral("sourceLine")).toString();
    EXPECT_TRUE(source.endsWith(QStringLiteral(" · just now"))) << source.toStdString();
    shot(QStringLiteral("clipboard-records-en"));

    // A tap copies the record to this device's clipboard and says so.
    click(newest);
    ASSERT_TRUE(test::waitUntil([&] { return laptop->clipboardText() == u"record 7"; }));
    flush();
    auto* overlay = qobject_cast<OverlayLayer*>(item(QStringLiteral("overlayLayer")));
    EXPECT_EQ(overlay->toastCount(), 1);

    click(viewAll);
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("clipboardHistoryScreen")) != nullptr; }));
    flush();
    int listed = 0;
    for (const QString& id : recordIds())
        listed += items(QStringLiteral("recordTile_") + id).isEmpty() ? 0 : 1;
    EXPECT_EQ(listed, 7);
    shot(QStringLiteral("clipboard-history-en"));
}

TEST_F(ClipboardHomeScreenTest, GermanScreenshot)
{
    enable(*laptop);
    ASSERT_EQ(laptop->run(controller().sendText(QStringLiteral("Hallo"))), std::optional<bool>(true));
    openClipboardTab();
    state_.changeLocale(QStringLiteral("de"));
    view()->setProperty(AppLocalizations::localeProperty, state_.effectiveLocale());
    flush();
    EXPECT_EQ(QQmlProperty::read(visibleItem(QStringLiteral("clipboardHomeScreen")), QStringLiteral("title")).toString(),
              AppLocalizations::lookup(u"de").clipboardTitle());
    shot(QStringLiteral("clipboard-on-de"));
}

} // namespace
} // namespace tavlimo
