// The device list's state over the real registry, message store and unread counts: the order
// of a load, the marks of each row, the unread bookkeeping and the chat that clears it, the
// swipe's confirmation and its two outcomes, and the placeholder beside the list.
#include "app/features/transfer/transfer_screen_state.h"
#include "app/features/device_list/device_list_state.h"
#include "tests/support/debug_print_capture.h"
#include "tests/support/screen_services_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

class DeviceListStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        list_.setServices(fixture_.services());
    }

    void show()
    {
        list_.mount();
        fixture_.settle();
    }
    QStringList shownIds() const
    {
        QStringList ids;
        for (const DeviceModel& device : devices().devices())
            ids << device.id();
        return ids;
    }
    DeviceListModel& devices() const { return *list_.devices(); }
    QVariant role(const QString& id, DeviceListModel::Role role) const
    {
        const QStringList ids = shownIds();
        return devices().data(devices().index(int(ids.indexOf(id))), role);
    }
    QDateTime minutesAgo(int minutes) const { return fixture_.clock.now().addSecs(-60 * minutes); }

    test::ScreenServicesFixture fixture_;
    mutable DeviceListState list_;
    QSignalSpy notices_{&list_, &DeviceListState::noticeRequested};
    test::DebugPrintCapture printed_;
};

TEST_F(DeviceListStateTest, ALoadPutsConnectedDevicesFirstThenTheMostRecentlySeen)
{
    fixture_.put({.id = QStringLiteral("offline_now"), .name = QStringLiteral("Tablet"), .connected = false,
                  .lastSeen = fixture_.clock.now()});
    fixture_.put({.id = QStringLiteral("online_old"), .name = QStringLiteral("Laptop"), .lastSeen = minutesAgo(30)});
    fixture_.put({.id = QStringLiteral("online_new"), .name = QStringLiteral("Phone"), .lastSeen = minutesAgo(1)});
    show();
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("online_new"), QStringLiteral("online_old"),
                                       QStringLiteral("offline_now")}));

    // A device that arrives through the stream goes to the end until the next load.
    fixture_.put({.id = QStringLiteral("later"), .name = QStringLiteral("Browser")});
    EXPECT_EQ(shownIds().last(), QStringLiteral("later"));
    EXPECT_TRUE(printed_.contains(QStringLiteral("New device added: Browser (later), isValidated: true")));
    fixture_.put({.id = QStringLiteral("online_old"), .name = QStringLiteral("Laptop 2")});
    EXPECT_EQ(shownIds().at(1), QStringLiteral("online_old")) << "an update stays in place";
    EXPECT_TRUE(printed_.contains(QStringLiteral("Updating existing device: Laptop 2 (online_old), isValidated: true")));
}

TEST_F(DeviceListStateTest, RowsShowTheStateTheKindAndTheMarksOfEachDevice)
{
    fixture_.crypto.storePeerPublicKey(QStringLiteral("app"), QString::fromLatin1(QByteArray(32, 7).toBase64()));
    fixture_.put({.id = QStringLiteral("app"), .name = QStringLiteral("Work laptop"), .validated = false,
                  .web = false, .deviceType = QStringLiteral("linux"), .accountVerified = true});
    fixture_.put({.id = QStringLiteral("browser"), .name = QStringLiteral("Chrome")});
    show();

    EXPECT_EQ(role(QStringLiteral("app"), DeviceListModel::BadgeTextRole).toString(), QStringLiteral("unverified"));
    EXPECT_EQ(role(QStringLiteral("app"), DeviceListModel::BadgeColorRole).toString(), QStringLiteral("orange"));
    EXPECT_EQ(role(QStringLiteral("app"), DeviceListModel::IconRole).toString(), QStringLiteral("laptop"));
    EXPECT_TRUE(role(QStringLiteral("app"), DeviceListModel::EncryptedRole).toBool());
    EXPECT_TRUE(role(QStringLiteral("app"), DeviceListModel::SameAccountRole).toBool());
    EXPECT_EQ(role(QStringLiteral("app"), DeviceListModel::DetailsRole).toString(), QStringLiteral("linux · 192.168.1.40"));

    EXPECT_EQ(role(QStringLiteral("browser"), DeviceListModel::BadgeTextRole).toString(), QStringLiteral("Online"));
    EXPECT_EQ(role(QStringLiteral("browser"), DeviceListModel::BadgeColorRole).toString(), QStringLiteral("green"));
    EXPECT_EQ(role(QStringLiteral("browser"), DeviceListModel::IconRole).toString(), QStringLiteral("globe"));
    EXPECT_FALSE(role(QStringLiteral("browser"), DeviceListModel::EncryptedRole).toBool());

    fixture_.registry.removeDevice(QStringLiteral("browser"));
    fixture_.settle();
    EXPECT_EQ(role(QStringLiteral("browser"), DeviceListModel::BadgeTextRole).toString(), QStringLiteral("Offline"));
    EXPECT_EQ(role(QStringLiteral("browser"), DeviceListModel::BadgeColorRole).toString(), QStringLiteral("grey"));
    EXPECT_FALSE(role(QStringLiteral("browser"), DeviceListModel::ConnectedRole).toBool()) << "the row dims";
}

TEST_F(DeviceListStateTest, TheNicknameNamesTheDeviceWhenSet)
{
    const auto named = [](std::optional<QString> nickname) {
        return DeviceModel(QStringLiteral("d"), QStringLiteral("Pixel 8"), QStringLiteral("android"), QString(), 0,
                           QString(), std::move(nickname), false, true, true);
    };
    EXPECT_EQ(DeviceListModel::displayName(named(QStringLiteral("My phone"))), QStringLiteral("My phone"));
    EXPECT_EQ(DeviceListModel::displayName(named(std::nullopt)), QStringLiteral("Pixel 8"));
    EXPECT_EQ(DeviceListModel::displayName(named(QString())), QStringLiteral("Pixel 8"));
}

TEST_F(DeviceListStateTest, MessagesReachingThisDeviceAreCountedUntilItsChatOpens)
{
    fixture_.put({.id = QStringLiteral("phone"), .name = QStringLiteral("Phone")});
    fixture_.receiveText(QStringLiteral("phone"), QStringLiteral("before")); // no page yet: not counted
    show();
    for (const char* id : {"m1", "m2", "m3"})
        fixture_.receiveText(QStringLiteral("phone"), QString::fromLatin1(id));
    EXPECT_EQ(role(QStringLiteral("phone"), DeviceListModel::UnreadRole).toInt(), 3);

    // A message this device sent is nobody's unread.
    fixture_.messages.addMessage(MessageModel(QStringLiteral("mine"), fixture_.server.deviceId(), QStringLiteral("phone"),
                                              QStringLiteral("hi"), MessageType::text, fixture_.clock.now()));
    EXPECT_EQ(role(QStringLiteral("phone"), DeviceListModel::UnreadRole).toInt(), 3);

    TransferScreenState chat;
    chat.setServices(fixture_.services());
    chat.setReceiverId(QStringLiteral("phone"));
    chat.mount();
    EXPECT_EQ(chat.title(), QStringLiteral("Phone"));
    fixture_.clock.advance(TransferScreenState::kHistoryWait);
    EXPECT_EQ(role(QStringLiteral("phone"), DeviceListModel::UnreadRole).toInt(), 0);
    fixture_.receiveText(QStringLiteral("phone"), QStringLiteral("m4"));
    EXPECT_EQ(role(QStringLiteral("phone"), DeviceListModel::UnreadRole).toInt(), 0) << "the open chat shows it";
    chat.unmount();
    fixture_.receiveText(QStringLiteral("phone"), QStringLiteral("m5"));
    EXPECT_EQ(role(QStringLiteral("phone"), DeviceListModel::UnreadRole).toInt(), 1);
}

TEST_F(DeviceListStateTest, SwipingAnOnlineDeviceAsksToDisconnectItAndKeepsItOffline)
{
    QStringList closed;
    fixture_.registry.disconnectConnectionsOfDevice = [&](const QString& id) { closed << id; };
    fixture_.put({.id = QStringLiteral("phone"), .name = QStringLiteral("Phone")});
    show();

    list_.requestRowAction(QStringLiteral("phone"));
    ASSERT_TRUE(list_.confirming());
    EXPECT_EQ(list_.confirmationTitle(), QStringLiteral("Disconnect"));
    EXPECT_EQ(list_.confirmationAction(), QStringLiteral("Disconnect"));
    EXPECT_EQ(list_.confirmationText(), QStringLiteral("Are you sure you want to disconnect from device \"Phone\"?"));
    EXPECT_TRUE(list_.cancelIsDefault());
    list_.answerConfirmation(false);
    EXPECT_FALSE(list_.confirming());
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_TRUE(role(QStringLiteral("phone"), DeviceListModel::ConnectedRole).toBool());

    list_.requestRowAction(QStringLiteral("phone"));
    list_.answerConfirmation(true);
    fixture_.settle();
    EXPECT_EQ(closed, QStringList{QStringLiteral("phone")});
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("phone")});
    EXPECT_FALSE(role(QStringLiteral("phone"), DeviceListModel::ConnectedRole).toBool());
    ASSERT_EQ(notices_.count(), 1);
    EXPECT_EQ(notices_.last().at(0).toString(), QStringLiteral("Device disconnected"));
}

TEST_F(DeviceListStateTest, ForgettingAnOfflineDeviceRemovesItsRowUnreadCountAndMessages)
{
    fixture_.put({.id = QStringLiteral("phone"), .name = QStringLiteral("Phone")});
    show();
    fixture_.receiveText(QStringLiteral("phone"), QStringLiteral("m1"));
    fixture_.registry.removeDevice(QStringLiteral("phone"));
    fixture_.settle();

    list_.requestRowAction(QStringLiteral("phone"));
    EXPECT_EQ(list_.confirmationTitle(), QStringLiteral("Delete"));
    EXPECT_TRUE(list_.confirmationText().startsWith(QStringLiteral("Delete device history for \"Phone\"?")));
    EXPECT_FALSE(list_.cancelIsDefault());
    list_.answerConfirmation(true);

    EXPECT_TRUE(shownIds().isEmpty());
    EXPECT_FALSE(fixture_.registry.device(QStringLiteral("phone")));
    EXPECT_TRUE(fixture_.unread.getAllUnreadCounts().empty());
    EXPECT_TRUE(fixture_.messages.getMessagesForDevice(QStringLiteral("phone")).isEmpty())
        << "the history is gone, so it does not come back with the device";
    ASSERT_EQ(notices_.count(), 1);
    EXPECT_EQ(notices_.last().at(0).toString(), QStringLiteral("Device history deleted"));
}

TEST_F(DeviceListStateTest, ThePlaceholderInvitesAConnectionUntilADeviceIsKnown)
{
    show();
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(list_.placeholderIcon(), QStringLiteral("link"));
    EXPECT_EQ(list_.placeholderTitle(), QStringLiteral("Connect a device to get started"));
    fixture_.put({.id = QStringLiteral("phone"), .name = QStringLiteral("Phone")});
    EXPECT_FALSE(list_.empty());
    EXPECT_EQ(list_.placeholderIcon(), QStringLiteral("chat_bubbles"));
    EXPECT_EQ(list_.placeholderTitle(), QStringLiteral("Select a device to start chatting"));
}

TEST_F(DeviceListStateTest, RefreshSubscribesAgainWithoutReloading)
{
    show();
    EXPECT_FALSE(list_.loading());
    list_.refresh();
    EXPECT_TRUE(list_.loading());
    fixture_.settle();
    EXPECT_FALSE(list_.loading());
    fixture_.put({.id = QStringLiteral("phone"), .name = QStringLiteral("Phone")});
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("phone")}) << "still listening, once";
}

TEST_F(DeviceListStateTest, OpeningARowOpensItsChatAndTheGonePageFollowsNothing)
{
    fixture_.put({.id = QStringLiteral("phone"), .name = QStringLiteral("Phone")});
    show();
    QSignalSpy pushes(list_.layout(), &AdaptiveMasterDetailState::pushDetailRequested);
    list_.layout()->setWindowWidth(393);
    list_.openDevice(QStringLiteral("phone"));
    EXPECT_EQ(pushes.count(), 1);
    EXPECT_TRUE(printed_.contains(QStringLiteral("Opening chat window with device: Phone (phone)")));

    list_.unmount();
    fixture_.put({.id = QStringLiteral("tablet"), .name = QStringLiteral("Tablet")});
    fixture_.receiveText(QStringLiteral("phone"), QStringLiteral("m1"));
    list_.requestRowAction(QStringLiteral("phone"));
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("phone")});
    EXPECT_TRUE(fixture_.unread.getAllUnreadCounts().empty());
    EXPECT_FALSE(list_.confirming());
}

} // namespace
} // namespace tavlimo
