// The clipboard tab's device section and read-access card in the real root view, over the real
// controllers of two devices of one account against the local relay: this device first, the
// list kept fresh while shown, removing the other device once confirmed, and the read-access
// card of a desktop that asks before each read.
#include "app/l10n/app_localizations.h"
#include "tests/support/clipboard_screen_fixture.h"

#include <QQmlProperty>

namespace tavlimo {
namespace {

using clipboard::ClipboardUiStatus;

class ClipboardDeviceSectionTest : public test::ClipboardScreenFixture {
protected:
    void enableBoth()
    {
        ASSERT_TRUE(enable(*laptop));
        ASSERT_TRUE(enable(*phone));
        ASSERT_TRUE(laptop->run(controller().refreshDevices()));
        ASSERT_TRUE(test::waitUntil([&] { return controller().enabledDeviceCount() == 2; }));
    }
    QString phoneId() const { return phone->controller().deviceId().value_or(QString()); }
    QString laptopId() const { return laptop->controller().deviceId().value_or(QString()); }
    QQuickItem* row(const QString& deviceId) const
    {
        return visibleItem(QStringLiteral("clipboardDevice_") + deviceId);
    }
    QString text(QQuickItem* row, const char* part) const
    {
        return property(itemIn(row, QString::fromLatin1(part)), QStringLiteral("text")).toString();
    }
    std::size_t deviceListings() const
    {
        return relay.requestsTo(QStringLiteral("GET"), QStringLiteral("devices")).size();
    }
};

TEST_F(ClipboardDeviceSectionTest, ListsThisDeviceFirstAndRefreshesWhileShown)
{
    enableBoth();
    const std::size_t before = deviceListings();
    ASSERT_TRUE(openClipboardTab());
    QQuickItem* section = visibleItem(QStringLiteral("clipboardDeviceSection"));
    ASSERT_NE(section, nullptr);
    reveal(section);

    // Once right after the first frame, then every five minutes on the screens' clock.
    EXPECT_EQ(deviceListings(), before + 1);
    advance(std::chrono::seconds(299));
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(deviceListings(), before + 1);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return deviceListings() == before + 2; }));

    const auto& en = AppLocalizations::lookup(u"en");
    flush();
    EXPECT_EQ(property(visibleItem(QStringLiteral("clipboardDevicesCount")), QStringLiteral("text")).toString(),
        QStringLiteral("2 devices"));
    QQuickItem* self = row(laptopId());
    QQuickItem* other = row(phoneId());
    ASSERT_NE(self, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_LT(self->mapToScene(QPointF(0, 0)).y(), other->mapToScene(QPointF(0, 0)).y()) << "this device first";
    EXPECT_EQ(text(self, "deviceTitle"), QStringLiteral("This Linux PC"));
    EXPECT_EQ(text(self, "deviceDetail"), QStringLiteral("On · Online"));
    EXPECT_EQ(visibleItem(QStringLiteral("deviceRemove")), itemIn(other, QStringLiteral("deviceRemove")))
        << "only the other device has a remove button";

    // The phone proved its record: its own label names it, the platform leads its detail.
    const auto views = controller().devices();
    const auto phoneView
        = std::find_if(views.begin(), views.end(), [&](const auto& view) { return view.deviceId == phoneId(); });
    ASSERT_NE(phoneView, views.end());
    ASSERT_TRUE(phoneView->verified);
    EXPECT_EQ(text(other, "deviceTitle"), phoneView->label);
    EXPECT_TRUE(text(other, "deviceDetail").startsWith(en.clipboardPlatformLinux() + QStringLiteral(" · On")))
        << text(other, "deviceDetail").toStdString();
    EXPECT_FALSE(itemIn(other, QStringLiteral("deviceUnverified"))->isVisible());
    shot(QStringLiteral("clipboard-devices-en"));

    state_.changeLocale(QStringLiteral("de"));
    flush();
    EXPECT_EQ(property(visibleItem(QStringLiteral("clipboardDevicesCount")), QStringLiteral("text")).toString(),
        AppLocalizations::lookup(u"de").clipboardDevicesCount(2));
    shot(QStringLiteral("clipboard-devices-de"));
}

TEST_F(ClipboardDeviceSectionTest, RemovingTheOtherDeviceAsksFirstAndSaysItIsDone)
{
    enableBoth();
    ASSERT_TRUE(openClipboardTab());
    reveal(visibleItem(QStringLiteral("clipboardDeviceSection")));
    // The phone forgets its identity once it learns it was removed.
    const QString phone = phoneId();
    const QString phoneName = text(row(phone), "deviceTitle");

    // Cancelled: the controller is not asked.
    click(itemIn(row(phone), QStringLiteral("deviceRemove")));
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("alertAction1")) != nullptr; }));
    EXPECT_EQ(property(visibleItem(QStringLiteral("alertTitle")), QStringLiteral("text")).toString(),
        QStringLiteral("Remove %1?").arg(phoneName));
    shot(QStringLiteral("clipboard-device-remove-en"));
    click(visibleItem(QStringLiteral("alertAction0")));
    flush();
    EXPECT_TRUE(relay.requestsTo(QStringLiteral("POST"), QStringLiteral("devices/") + phone).empty());

    // Confirmed: the phone is revoked, the alert says so and the list loses it.
    click(itemIn(row(phone), QStringLiteral("deviceRemove")));
    ASSERT_TRUE(waitFor([&] { return visibleItem(QStringLiteral("alertAction1")) != nullptr; }));
    click(visibleItem(QStringLiteral("alertAction1")));
    ASSERT_TRUE(test::waitUntil([&] {
        QQuickItem* info = visibleItem(QStringLiteral("alertText"));
        return info
            && property(info, QStringLiteral("text")).toString() == AppLocalizations::lookup(u"en").clipboardRemoved();
    }));
    ASSERT_NE(relay.device(phone), nullptr);
    EXPECT_EQ(relay.device(phone)->status, QStringLiteral("revoked"));
    flush();
    EXPECT_EQ(row(phone), nullptr);
    EXPECT_EQ(property(visibleItem(QStringLiteral("clipboardDevicesCount")), QStringLiteral("text")).toString(),
        QStringLiteral("1 device"));
    click(visibleItem(QStringLiteral("alertAction0")));
}

TEST_F(ClipboardDeviceSectionTest, ReadAccessCardOfADesktopThatAsksBeforeEachRead)
{
    ASSERT_TRUE(enable(*laptop));
    ASSERT_TRUE(openClipboardTab());
    EXPECT_EQ(visibleItem(QStringLiteral("clipboardReadAccessCard")), nullptr) << "reading is allowed";

    // The desktop now asks before each read: the next copy cannot be read.
    laptop->pasteboard.automaticReadAllowed_ = false;
    laptop->copy(QStringLiteral("probe"));
    ASSERT_TRUE(test::waitUntil([&] { return controller().status() == ClipboardUiStatus::manualRequired; }));
    flush();
    QQuickItem* card = visibleItem(QStringLiteral("clipboardReadAccessCard"));
    ASSERT_NE(card, nullptr);
    reveal(card);
    // Linux has no prompt to ask for, and no privacy settings that would open: the path is told.
    EXPECT_FALSE(itemIn(card, QStringLiteral("readAccessRequest"))->isEnabled());
    ASSERT_TRUE(itemIn(card, QStringLiteral("readAccessSettings"))->isEnabled());
    shot(QStringLiteral("clipboard-read-access-en"));
    click(itemIn(card, QStringLiteral("readAccessSettings")));
    const QString path = AppLocalizations::lookup(u"en").clipboardReadAccessPath();
    ASSERT_TRUE(test::waitUntil([&] {
        QQuickItem* info = visibleItem(QStringLiteral("alertText"));
        return info && property(info, QStringLiteral("text")).toString() == path;
    }));
    EXPECT_TRUE(itemIn(card, QStringLiteral("readAccessSettings"))->isEnabled()) << "one request at a time, then free";
    click(visibleItem(QStringLiteral("alertAction0")));

    state_.changeLocale(QStringLiteral("de"));
    flush();
    shot(QStringLiteral("clipboard-read-access-de"));
}

} // namespace
} // namespace tavlimo
