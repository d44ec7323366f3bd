// The device section's entries: this device first, names that a relay label cannot fake, the
// state line, the red unverified line and which devices can be removed.
#include "app/features/clipboard/clipboard_device_list_model.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using clipboard::ClipboardDeviceView;

const AppLocalizations& en() { return AppLocalizations::lookup(u"en"); }

// A fixed now keeps the time texts independent of when the tests run. The hour matters: a device
// last active an hour earlier must read "Last active 14:00".
const QDateTime kNow(QDate(2026, 3, 10), QTime(15, 0));

// The parameters come in another order than the view's fields: id, platform, label, verified,
// status here, but id, status, label, platform in the braces. These four are all strings, so a
// swap would still compile. The last active time stays unset; a test that needs one fills it in
// afterwards.
ClipboardDeviceView device(const QString& id, const QString& platform, const QString& label, bool verified,
    const QString& status = QStringLiteral("enabled"), bool thisDevice = false)
{
    return ClipboardDeviceView { id, status, label, platform, thisDevice, verified, std::nullopt };
}

TEST(ClipboardDeviceListModel, ListsThisDeviceFirstAndTheOthersInTheControllersOrder)
{
    ClipboardDeviceListModel model;
    // This device goes in last, so a, b, me must come out as me, a, b. Moving it to the front must
    // not reorder the other two.
    model.show({ device(QStringLiteral("a"), QStringLiteral("windows"), QString(), true),
                   device(QStringLiteral("b"), QStringLiteral("ios"), QString(), true),
                   device(QStringLiteral("me"), QStringLiteral("linux"), QStringLiteral("Desk"), true,
                       QStringLiteral("enabled"), true) },
        true, en(), kNow, QLocale(QLocale::English));
    QStringList order;
    for (const auto& entry : model.entries())
        order << entry.deviceId;
    EXPECT_EQ(order, (QStringList { QStringLiteral("me"), QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(
        model.data(model.index(0), ClipboardDeviceListModel::TitleRole).toString(), QStringLiteral("This Linux PC"));
}

TEST(ClipboardDeviceListModel, EntryTexts)
{
    ClipboardDeviceView lastActive
        = device(QStringLiteral("p"), QStringLiteral("android"), QStringLiteral("Pixel"), true);
    // 3600 seconds before kNow is 14:00 on the same day, which the detail shows as a bare time.
    lastActive.lastActiveAt = kNow.addSecs(-3600);
    // A row gives the model one device and the stream state, then holds what the entry must say.
    // Texts are compared whole, so the order of the detail's parts counts too.
    struct Case {
        const char* what;
        ClipboardDeviceView device;
        bool streamReady;
        QString icon, title, detail;
        bool unverified, removable;
    };
    // This device is titled by its platform even when labelled "Desk", and says "Online" only with
    // the stream up. A verified label becomes the title and moves the platform into the detail.
    // The unverified row carries the label "This Linux PC", which must give way to "iPhone".
    const Case cases[] = {
        { "this device, stream up",
            device(QStringLiteral("me"), QStringLiteral("linux"), QStringLiteral("Desk"), true,
                QStringLiteral("enabled"), true),
            true, QStringLiteral("laptop"), QStringLiteral("This Linux PC"), QStringLiteral("On · Online"), false,
            false },
        { "this device, stream down",
            device(QStringLiteral("me"), QStringLiteral("linux"), QString(), true, QStringLiteral("enabled"), true),
            false, QStringLiteral("laptop"), QStringLiteral("This Linux PC"), QStringLiteral("On"), false, false },
        { "verified with a label: the platform leads the detail", lastActive, true, QStringLiteral("phone"),
            QStringLiteral("Pixel"), QStringLiteral("Android phone · On · Last active 14:00"), false, true },
        { "verified without a label", device(QStringLiteral("w"), QStringLiteral("windows"), QString(), true), true,
            QStringLiteral("laptop"), QStringLiteral("Windows PC"), QStringLiteral("On"), false, true },
        { "unverified label never shown",
            device(QStringLiteral("u"), QStringLiteral("ios"), QStringLiteral("This Linux PC"), false), true,
            QStringLiteral("phone"), QStringLiteral("iPhone"), QStringLiteral("On"), true, true },
        { "off: no remove button",
            device(QStringLiteral("o"), QStringLiteral("macos"), QStringLiteral("Mac Studio"), true,
                QStringLiteral("disabled")),
            true, QStringLiteral("laptop"), QStringLiteral("Mac Studio"), QStringLiteral("Mac · Off"), false, false },
        { "unknown platform", device(QStringLiteral("x"), QStringLiteral("beos"), QString(), true), true,
            QStringLiteral("laptop"), en().clipboardPlatformOther(), QStringLiteral("On"), false, true },
    };
    for (const Case& c : cases) {
        ClipboardDeviceListModel model;
        model.show({ c.device }, c.streamReady, en(), kNow, QLocale(QLocale::English));
        // Ends the test before first() could be called on an empty list, and names the row that
        // failed.
        ASSERT_EQ(model.entries().size(), 1) << c.what;
        const ClipboardDeviceListModel::Entry& entry = model.entries().first();
        EXPECT_EQ(entry.icon, c.icon) << c.what;
        EXPECT_EQ(entry.title, c.title) << c.what;
        EXPECT_EQ(entry.detail, c.detail) << c.what;
        EXPECT_EQ(entry.unverified, c.unverified) << c.what;
        EXPECT_EQ(entry.removable, c.removable) << c.what;
    }
}

} // namespace
} // namespace tavlimo
