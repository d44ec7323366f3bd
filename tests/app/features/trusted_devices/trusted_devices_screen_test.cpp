// The trusted-devices page on screen, reached from the settings tab: the empty page, the cards
// with their lines and relative times, the explanation of a record that needs re-pairing, and
// removals that say done only when the store kept them.
#include "app/core/services/device_identity/device_fingerprint.h"
#include "app/core/utils/base64.h"
#include "tests/support/app_screen_fixture.h"

#include <QCoroTask>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// Equal letters give equal keys, so a test picks different letters where two keys must differ.
QString publicKeyOf(char fill) { return base64::encode(QByteArray(32, fill)); }

// The tests put devices straight into the trust service, with the fixture's clock moved in between
// to give them ages, and then work the page as a user would: by clicks, drags and waiting for its
// popups.
class TrustedDevicesScreenTest : public test::AppScreenFixture {
protected:
    void SetUp() override { QCoro::waitFor(screens_.crypto.ensureReady()); }

    // The public key comes from the first letter of the id, while the signing key is given by the
    // caller or left out. Signing and source have no defaults, as they decide what a card says and
    // whether it needs repair.
    void trust(const QString& id, const QString& name, std::optional<QString> signing, QString source,
               std::optional<QString> ip = std::nullopt)
    {
        QCoro::waitFor(screens_.trustedDevices.trustDevice(id, name, QStringLiteral("macbook"), publicKeyOf(id[0].toLatin1()),
                                                           std::move(signing), std::move(source), std::nullopt,
                                                           std::move(ip)));
    }
    bool openPage()
    {
        return openFromSettings(QStringLiteral("trustedDevicesRow"), QStringLiteral("trustedDevicesScreen"));
    }
    // Finds visible items only, so null means that the card is not on screen. The tests use this
    // to check that a card is gone.
    QQuickItem* card(const QString& id) const { return visibleItem(QStringLiteral("trustedCard_") + id); }
    // A Qt Quick Controls popup is a QObject but not an item of the scene, so it is found by
    // object name from the root and not through visibleItem.
    QObject* popup(const QString& name) const { return root()->findChild<QObject*>(name); }
    bool opened(const QString& name) const { return property(popup(name), QStringLiteral("opened")).toBool(); }
    QString text(QQuickItem* parent, const QString& name) const
    {
        return property(itemIn(parent, name), QStringLiteral("text")).toString();
    }
    void swipe(const QString& id)
    {
        // A card from an earlier swipe may still be sliding back. Dragging it before its position
        // is 0 would start from a shifted card, so the helper waits first.
        EXPECT_TRUE(waitFor([&] { return property(card(id), QStringLiteral("swipe.position")).toDouble() == 0; }));
        // The drag goes to the left, and it is enough by itself to bring up the question; no
        // button behind the card is pressed.
        drag(card(id), -260);
        EXPECT_TRUE(waitFor([this] { return opened(QStringLiteral("trustConfirmation")); }));
    }
    // In the confirmation, action 0 refuses and action 1 confirms. The popup must have closed
    // before flush lets the outcome reach the page, so tests can check cards and toast right after
    // the call.
    void answer(int action)
    {
        click(visibleItem(QStringLiteral("alertAction") + QString::number(action)));
        EXPECT_TRUE(waitFor([this] { return !opened(QStringLiteral("trustConfirmation")); }));
        flush();
    }
    // At the end office is 3 hours, 5 minutes and 30 seconds old, account 5 minutes 30 and legacy
    // 30 seconds. That gives the texts 3h ago and just now, and three different ages make the
    // order of the cards certain. Only legacy has no signing key, so it is the one that needs
    // repair.
    void seedThree()
    {
        trust(QStringLiteral("office"), QStringLiteral("Office iMac"), publicKeyOf('o'), TrustedDevice::kSourceManual,
              QStringLiteral("192.168.1.40"));
        screens_.clock.advance(3h);
        trust(QStringLiteral("account"), QStringLiteral("Anna's MacBook"), publicKeyOf('a'), TrustedDevice::kSourceAccount);
        screens_.clock.advance(5min);
        trust(QStringLiteral("legacy"), QStringLiteral("Old laptop"), std::nullopt, TrustedDevice::kSourceManual);
        screens_.clock.advance(30s);
    }
};

TEST_F(TrustedDevicesScreenTest, WithoutTrustedDevicesThePageSaysHowOneIsAdded)
{
    ASSERT_TRUE(openPage());
    EXPECT_NE(visibleItem(QStringLiteral("trustedDevicesEmpty")), nullptr);
    // With nothing to remove, the button for removing all is not shown either.
    EXPECT_EQ(visibleItem(QStringLiteral("removeAllButton")), nullptr);
    shot(QStringLiteral("trusted-devices-empty"));
}

TEST_F(TrustedDevicesScreenTest, CardsShowHowAndWhenEachDeviceWasTrusted)
{
    seedThree();
    ASSERT_TRUE(openPage());
    ASSERT_NE(card(QStringLiteral("office")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("removeAllButton")), nullptr);
    // A smaller y is higher on the page, so these two checks put the newest device first.
    EXPECT_LT(card(QStringLiteral("legacy"))->y(), card(QStringLiteral("account"))->y());
    EXPECT_LT(card(QStringLiteral("account"))->y(), card(QStringLiteral("office"))->y());
    EXPECT_EQ(property(card(QStringLiteral("office")), QStringLiteral("paired")).toString(),
              QStringLiteral("Paired 3h ago · from 192.168.1.40"));
    EXPECT_EQ(property(card(QStringLiteral("account")), QStringLiteral("detail")).toString(),
              QStringLiteral("macbook · Same account"));
    EXPECT_EQ(property(card(QStringLiteral("legacy")), QStringLiteral("lastSeen")).toString(),
              QStringLiteral("Last seen just now"));
    // itemIn also finds hidden items: the repair control exists in each of the two cards looked
    // at, and its visibility makes the difference.
    EXPECT_EQ(itemIn(card(QStringLiteral("office")), QStringLiteral("needsRepair_office"))->isVisible(), false);
    shot(QStringLiteral("trusted-devices"));

    QQuickItem* repair = itemIn(card(QStringLiteral("legacy")), QStringLiteral("needsRepair_legacy"));
    ASSERT_TRUE(repair && repair->isVisible());
    click(repair);
    // The explanation is an alert of its own, separate from the trustConfirmation popup that
    // removals open.
    ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("trustAlert")); }));
    EXPECT_EQ(property(popup(QStringLiteral("trustAlert")), QStringLiteral("title")).toString(),
              QStringLiteral("This device will keep asking for a code"));
    shot(QStringLiteral("trusted-devices-needs-repair"));
}

// A browser that started over with a new identity and paired again: two cards of one name, each
// with a short form of its id and the minute it was last seen; a card with a name of its own
// keeps the short relative time.
TEST_F(TrustedDevicesScreenTest, CardsOfOneNameSayWhatTellsThemApart)
{
    const QString browser = QStringLiteral("Chrome on Linux");
    // The first pairing the day before: its minute comes with its date.
    const QDateTime firstSeen = screens_.clock.now();
    // Both browser ids begin with w, so trust gives the two records the same public key. They
    // differ in id, signing key and time, and the line that tells them apart is built from the id
    // and the time.
    trust(QStringLiteral("web_first"), browser, publicKeyOf('f'), TrustedDevice::kSourceManual);
    // A whole day is added so that the first card's last-seen time falls on an earlier date, which
    // makes the page write the date too.
    screens_.clock.setNow(firstSeen.addDays(1));
    trust(QStringLiteral("office"), QStringLiteral("Office iMac"), publicKeyOf('o'), TrustedDevice::kSourceManual);
    screens_.clock.advance(2min);
    // Read before trust, because the time of trusting is the last-seen time the card has to show.
    const QDateTime againSeen = screens_.clock.now();
    trust(QStringLiteral("web_again"), browser, publicKeyOf('g'), TrustedDevice::kSourceManual);
    // These 20 seconds come on top of the 2 minutes since office was trusted. Its age of 2 minutes
    // 20 is cut to the 2m checked below.
    screens_.clock.advance(20s);
    ASSERT_TRUE(openPage());

    // Builds the line the way the page should show it. The time is turned into local time, so the
    // test does not depend on the time zone of the machine it runs on.
    const auto expected = [](const QString& id, const QDateTime& seen, const char* format) {
        return QStringLiteral("ID %1 · Last seen %2")
            .arg(DeviceFingerprint::shortId(id), seen.toLocalTime().toString(QString::fromLatin1(format)));
    };
    // The card from the day before needs date and minute; the one from the same day needs only the
    // minute.
    for (const auto& [id, seen, format] : {std::tuple{QStringLiteral("web_first"), firstSeen, "yyyy-MM-dd HH:mm"},
                                           std::tuple{QStringLiteral("web_again"), againSeen, "HH:mm"}}) {
        ASSERT_NE(card(id), nullptr) << id.toStdString();
        QQuickItem* line = itemIn(card(id), QStringLiteral("tellApart_") + id);
        ASSERT_TRUE(line && line->isVisible()) << id.toStdString();
        EXPECT_EQ(text(card(id), QStringLiteral("tellApart_") + id), expected(id, seen, format));
        EXPECT_EQ(property(card(id), QStringLiteral("lastSeen")).toString(), QString()) << "said once, in that line";
    }
    // The loop compares each card with its own expected text; this checks directly that the two
    // lines differ.
    EXPECT_NE(text(card(QStringLiteral("web_first")), QStringLiteral("tellApart_web_first")),
              text(card(QStringLiteral("web_again")), QStringLiteral("tellApart_web_again")));

    // Office shares its name with no other card, so the extra line is there but hidden, and the
    // ordinary relative line stays filled.
    EXPECT_FALSE(itemIn(card(QStringLiteral("office")), QStringLiteral("tellApart_office"))->isVisible());
    EXPECT_EQ(property(card(QStringLiteral("office")), QStringLiteral("lastSeen")).toString(),
              QStringLiteral("Last seen 2m ago"));
    shot(QStringLiteral("trusted-devices-same-name"));
}

TEST_F(TrustedDevicesScreenTest, ASwipedCardAsksFirstAndGoesOnlyWhenConfirmed)
{
    seedThree();
    ASSERT_TRUE(openPage());
    swipe(QStringLiteral("office"));
    EXPECT_EQ(property(popup(QStringLiteral("trustConfirmation")), QStringLiteral("text")).toString(),
              QStringLiteral("\"Office iMac\" will need a connection code again next time."));
    shot(QStringLiteral("trusted-devices-confirm-remove"));
    // Refusing must leave the trust in place and let the card slide back. The wait on its position
    // checks the second part, and the same card can then be swiped again.
    answer(0);
    EXPECT_TRUE(waitFor([this] { return property(card(QStringLiteral("office")), QStringLiteral("swipe.position")).toDouble() == 0; }));
    EXPECT_TRUE(screens_.trustedDevices.isTrusted(QStringLiteral("office")));

    swipe(QStringLiteral("office"));
    answer(1);
    // Checking both the card and the service shows that the page did not merely hide the row.
    EXPECT_EQ(card(QStringLiteral("office")), nullptr);
    EXPECT_FALSE(screens_.trustedDevices.isTrusted(QStringLiteral("office")));
    // The assert keeps the next line from reading a property of a toast that is not there.
    ASSERT_NE(visibleItem(QStringLiteral("noticeToast")), nullptr);
    EXPECT_EQ(property(visibleItem(QStringLiteral("noticeToast")), QStringLiteral("text")).toString(),
              QStringLiteral("Device removed"));
    shot(QStringLiteral("trusted-devices-removed"));
}

TEST_F(TrustedDevicesScreenTest, AStoreThatCannotSaveShowsTheErrorAndKeepsTheCard)
{
    seedThree();
    ASSERT_TRUE(openPage());
    // Set after the seeding and the opening of the page: the three devices have to be saved before
    // writes begin to fail.
    screens_.preferences.failWrites = true;
    swipe(QStringLiteral("office"));
    answer(1);
    ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("trustAlert")); }));
    EXPECT_EQ(property(popup(QStringLiteral("trustAlert")), QStringLiteral("title")).toString(), QStringLiteral("Error"));
    EXPECT_EQ(visibleItem(QStringLiteral("noticeToast")), nullptr);
    EXPECT_NE(card(QStringLiteral("office")), nullptr);
    shot(QStringLiteral("trusted-devices-remove-failed"));
    // The alert must be closed before the remove-all button can be clicked. It also has to be seen
    // closed because the same popup is awaited again below, where an alert left open would pass
    // for a second one.
    click(visibleItem(QStringLiteral("alertAction0")));
    ASSERT_TRUE(waitFor([this] { return !opened(QStringLiteral("trustAlert")); }));

    click(visibleItem(QStringLiteral("removeAllButton")));
    ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("trustConfirmation")); }));
    answer(1);
    ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("trustAlert")); }));
    EXPECT_EQ(visibleItem(QStringLiteral("noticeToast")), nullptr);
    // A failed removal of all is not done in part: the service still has all three devices, and
    // their cards stay.
    EXPECT_EQ(screens_.trustedDevices.getTrustedDevices().size(), 3);
    EXPECT_NE(card(QStringLiteral("legacy")), nullptr);
}

TEST_F(TrustedDevicesScreenTest, RemovingAllAsksWithTheCountAndLeavesTheEmptyPage)
{
    seedThree();
    ASSERT_TRUE(openPage());
    click(visibleItem(QStringLiteral("removeAllButton")));
    ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("trustConfirmation")); }));
    EXPECT_EQ(property(popup(QStringLiteral("trustConfirmation")), QStringLiteral("text")).toString(),
              QStringLiteral("All 3 devices will need a connection code again next time."));
    // After a refusal the number in the service is the same as before, so the question can be
    // opened again with the same three.
    answer(0);
    EXPECT_EQ(screens_.trustedDevices.getTrustedDevices().size(), 3);

    click(visibleItem(QStringLiteral("removeAllButton")));
    ASSERT_TRUE(waitFor([this] { return opened(QStringLiteral("trustConfirmation")); }));
    answer(1);
    EXPECT_TRUE(screens_.trustedDevices.getTrustedDevices().isEmpty());
    // The page ends up as it looks when no device was ever trusted: the empty text is there and
    // the remove-all button is gone.
    EXPECT_NE(visibleItem(QStringLiteral("trustedDevicesEmpty")), nullptr);
    EXPECT_EQ(visibleItem(QStringLiteral("removeAllButton")), nullptr);
    EXPECT_EQ(property(visibleItem(QStringLiteral("noticeToast")), QStringLiteral("text")).toString(),
              QStringLiteral("All trusted devices removed"));
}

} // namespace
} // namespace tavlimo
