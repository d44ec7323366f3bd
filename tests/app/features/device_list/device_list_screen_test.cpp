// The device list on screen, inside the home shell: rows with their badges, dimming and unread
// counts; the chat pushed in a narrow window and beside the list in a wide one; the swipe (and
// the right-click menu) with its confirmation, its notice and its two outcomes.
#include "app/features/transfer/transfer_screen_state.h"
#include "tests/support/app_screen_fixture.h"


namespace tavlimo {
namespace {

using namespace std::chrono_literals;

class DeviceListScreenTest : public test::AppScreenFixture {
protected:
    void SetUp() override
    {
        screens_.put({.id = QStringLiteral("web_1"), .name = QStringLiteral("Chrome on Pixel"),
                      .lastSeen = screens_.clock.now()});
        screens_.put({.id = QStringLiteral("laptop"), .name = QStringLiteral("Work laptop"), .validated = false,
                      .web = false, .ip = QStringLiteral("192.168.1.52"), .deviceType = QStringLiteral("linux"),
                      .lastSeen = screens_.clock.now().addSecs(-60), .accountVerified = true});
        screens_.put({.id = QStringLiteral("tablet"), .name = QStringLiteral("Old tablet"), .connected = false,
                      .ip = QStringLiteral("192.168.1.77"), .lastSeen = screens_.clock.now()});
    }
    QQuickItem* row(const QString& id) const { return visibleItem(QStringLiteral("deviceRow_") + id); }
    QQuickItem* inRow(const QString& id, const QString& name) const { return itemIn(row(id), name); }
    static QVariant read(QObject* object, const char* name) { return property(object, QString::fromLatin1(name)); }
    bool confirmationOpen() const { return read(confirmation(), "opened").toBool(); }
    QObject* confirmation() const { return findObject(QStringLiteral("rowConfirmation")); }
    QObject* findObject(const QString& name) const { return root()->findChild<QObject*>(name); }
    // Swipes the row left; the confirmation opens once the row has snapped open.
    void swipe(const QString& id)
    {
        EXPECT_TRUE(waitFor([&] { return property(row(id), QStringLiteral("swipe.position")).toDouble() == 0; }));
        drag(row(id), -260);
        EXPECT_TRUE(waitFor([this] { return confirmationOpen(); }));
    }
    int unread(const QString& id) const
    {
        for (const auto& [device, count] : screens_.unread.getAllUnreadCounts())
            if (device == id)
                return count;
        return 0;
    }
};

TEST_F(DeviceListScreenTest, RowsShowTheirBadgesMarksDimmingAndUnreadCounts)
{
    ASSERT_TRUE(loadApp());
    ASSERT_EQ(home().tab(), NavigationTab::devices) << "devices were connected at start";
    for (int i = 0; i < 3; ++i)
        screens_.receiveText(QStringLiteral("web_1"), QStringLiteral("m%1").arg(i));
    flush();

    EXPECT_EQ(read(inRow(QStringLiteral("web_1"), QStringLiteral("stateBadge")), "text").toString(), QStringLiteral("Online"));
    EXPECT_EQ(read(inRow(QStringLiteral("laptop"), QStringLiteral("stateBadge")), "text").toString(),
              QStringLiteral("unverified"));
    EXPECT_EQ(read(inRow(QStringLiteral("tablet"), QStringLiteral("stateBadge")), "text").toString(), QStringLiteral("Offline"));
    EXPECT_DOUBLE_EQ(read(inRow(QStringLiteral("tablet"), QStringLiteral("rowContent")), "opacity").toDouble(), 0.6);
    EXPECT_DOUBLE_EQ(read(inRow(QStringLiteral("web_1"), QStringLiteral("rowContent")), "opacity").toDouble(), 1.0);
    EXPECT_TRUE(read(inRow(QStringLiteral("laptop"), QStringLiteral("sameAccountMark")), "visible").toBool());
    QQuickItem* badge = inRow(QStringLiteral("web_1"), QStringLiteral("unreadBadge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(read(badge, "text").toString(), QStringLiteral("3"));
    EXPECT_FALSE(inRow(QStringLiteral("laptop"), QStringLiteral("unreadBadge"))->isVisible());
    // Connected first, the most recently seen first; the offline device last.
    EXPECT_LT(row(QStringLiteral("web_1"))->y(), row(QStringLiteral("laptop"))->y());
    EXPECT_LT(row(QStringLiteral("laptop"))->y(), row(QStringLiteral("tablet"))->y());
    shot(QStringLiteral("device-list"));
}

TEST_F(DeviceListScreenTest, ANarrowWindowPushesTheChatWithItsBackButtonAndOpeningItClearsTheCount)
{
    ASSERT_TRUE(loadApp());
    for (int i = 0; i < 3; ++i)
        screens_.receiveText(QStringLiteral("web_1"), QStringLiteral("m%1").arg(i));
    EXPECT_EQ(unread(QStringLiteral("web_1")), 3);

    click(row(QStringLiteral("web_1")));
    flush();
    QQuickItem* chat = visibleItem(QStringLiteral("transferScreen_web_1"));
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(read(chat, "title").toString(), QStringLiteral("Chrome on Pixel"));
    advance(TransferScreenState::kHistoryWait);
    EXPECT_EQ(unread(QStringLiteral("web_1")), 0) << "the history shown is read";
    shot(QStringLiteral("device-chat-pushed"));

    QQuickItem* back = nullptr;
    for (QQuickItem* candidate : items(QStringLiteral("navigationBack")))
        if (candidate->isVisible() && itemIn(chat, QStringLiteral("navigationBack")) == candidate)
            back = candidate;
    ASSERT_NE(back, nullptr) << "a pushed chat has its own back button";
    click(back);
    advance(1s);
    EXPECT_EQ(visibleItem(QStringLiteral("transferScreen_web_1")), nullptr);
    EXPECT_NE(row(QStringLiteral("web_1")), nullptr);

    // An offline device's chat opens as well.
    click(row(QStringLiteral("tablet")));
    flush();
    EXPECT_NE(visibleItem(QStringLiteral("transferScreen_tablet")), nullptr);
}

TEST_F(DeviceListScreenTest, SwipingAnOnlineDeviceAsksAndCancelKeepsItWhileDisconnectShowsTheNotice)
{
    ASSERT_TRUE(loadApp());
    swipe(QStringLiteral("web_1"));
    ASSERT_TRUE(confirmationOpen());
    EXPECT_EQ(read(confirmation(), "title").toString(), QStringLiteral("Disconnect"));
    EXPECT_EQ(read(confirmation(), "text").toString(),
              QStringLiteral("Are you sure you want to disconnect from device \"Chrome on Pixel\"?"));
    shot(QStringLiteral("device-list-confirm-disconnect"));

    click(visibleItem(QStringLiteral("alertAction0")));
    EXPECT_FALSE(confirmationOpen());
    EXPECT_TRUE(screens_.registry.device(QStringLiteral("web_1"))->isConnected());

    swipe(QStringLiteral("web_1"));
    ASSERT_TRUE(confirmationOpen());
    click(visibleItem(QStringLiteral("alertAction1")));
    flush();
    EXPECT_FALSE(screens_.registry.device(QStringLiteral("web_1"))->isConnected());
    EXPECT_EQ(read(inRow(QStringLiteral("web_1"), QStringLiteral("stateBadge")), "text").toString(), QStringLiteral("Offline"));
    QQuickItem* notice = visibleItem(QStringLiteral("noticeToast"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(read(notice, "text").toString(), QStringLiteral("Device disconnected"));
    shot(QStringLiteral("device-list-disconnected-notice"));
    advance(1999ms);
    EXPECT_NE(visibleItem(QStringLiteral("noticeToast")), nullptr);
    advance(1ms);
    EXPECT_EQ(visibleItem(QStringLiteral("noticeToast")), nullptr) << "the notice goes after 2 seconds";
}

// The menu names what its entry does, and the dialog it opens says the same: an online device
// is disconnected, an offline one deleted.
TEST_F(DeviceListScreenTest, EscapeAnswersNoAndTheRightClickMenuSaysWhatItsActionDoes)
{
    ASSERT_TRUE(loadApp());
    const std::pair<const char*, const char*> cases[] = {{"web_1", "Disconnect"}, {"tablet", "Delete"}};
    for (const auto& [id, action] : cases) {
        SCOPED_TRACE(id);
        const QString device = QString::fromLatin1(id);
        click(row(device), Qt::RightButton);
        QQuickItem* entry = visibleItem(QStringLiteral("swipeMenuItem0"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(read(entry, "text").toString(), QLatin1String(action));
        click(entry);
        ASSERT_TRUE(confirmationOpen());
        EXPECT_EQ(read(confirmation(), "title").toString(), QLatin1String(action));
        key(Qt::Key_Escape);
        EXPECT_FALSE(confirmationOpen());
        EXPECT_NE(row(device), nullptr) << "closing without an answer is no";
        EXPECT_TRUE(screens_.registry.device(device));
    }
    EXPECT_TRUE(screens_.registry.device(QStringLiteral("web_1"))->isConnected());
}

TEST_F(DeviceListScreenTest, ForgettingAnOfflineDeviceRemovesItsRowAndBadge)
{
    ASSERT_TRUE(loadApp());
    screens_.receiveText(QStringLiteral("tablet"), QStringLiteral("m1"));
    swipe(QStringLiteral("tablet"));
    ASSERT_TRUE(confirmationOpen());
    shot(QStringLiteral("device-list-confirm-delete"));
    click(visibleItem(QStringLiteral("alertAction1")));
    flush();
    EXPECT_EQ(row(QStringLiteral("tablet")), nullptr);
    EXPECT_EQ(unread(QStringLiteral("tablet")), 0);
    EXPECT_EQ(read(visibleItem(QStringLiteral("noticeToast")), "text").toString(), QStringLiteral("Device history deleted"));
}

TEST_F(DeviceListScreenTest, AWideWindowShowsThePlaceholderThenTheChatBesideTheList)
{
    ASSERT_TRUE(loadApp(QSize(1100, 760)));
    QQuickItem* placeholder = visibleItem(QStringLiteral("chatPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(read(visibleItem(QStringLiteral("placeholderTitle")), "text").toString(),
              QStringLiteral("Select a device to start chatting"));
    EXPECT_EQ(read(visibleItem(QStringLiteral("placeholderIcon")), "name").toString(), QStringLiteral("chat_bubbles"));
    shot(QStringLiteral("device-list-wide-placeholder"));

    click(row(QStringLiteral("laptop")));
    flush();
    QQuickItem* chat = visibleItem(QStringLiteral("transferScreen_laptop"));
    ASSERT_NE(chat, nullptr);
    EXPECT_FALSE(read(chat, "showBack").toBool()) << "the chat beside the list has no back button";
    EXPECT_TRUE(read(row(QStringLiteral("laptop")), "selected").toBool());
    EXPECT_FALSE(read(row(QStringLiteral("web_1")), "selected").toBool());
    advance(200ms);
    shot(QStringLiteral("device-list-wide-chat"));

    click(row(QStringLiteral("web_1")));
    flush();
    EXPECT_EQ(visibleItem(QStringLiteral("transferScreen_laptop")), nullptr);
    EXPECT_NE(visibleItem(QStringLiteral("transferScreen_web_1")), nullptr);
}

class EmptyDeviceListScreenTest : public test::AppScreenFixture {
protected:
    static QVariant read(QObject* object, const char* name) { return property(object, QString::fromLatin1(name)); }
};

TEST_F(EmptyDeviceListScreenTest, WithoutDevicesThePaneOffersToConnectTheFirstOne)
{
    ASSERT_TRUE(loadApp(QSize(1100, 760)));
    showTab(NavigationTab::devices);
    EXPECT_NE(visibleItem(QStringLiteral("deviceEmptyCard")), nullptr);
    EXPECT_EQ(read(visibleItem(QStringLiteral("placeholderTitle")), "text").toString(),
              QStringLiteral("Connect a device to get started"));
    EXPECT_EQ(read(visibleItem(QStringLiteral("placeholderIcon")), "name").toString(), QStringLiteral("link"));
    shot(QStringLiteral("device-list-wide-empty"));
    click(visibleItem(QStringLiteral("connectNewDevice")));
    EXPECT_EQ(home().tab(), NavigationTab::connection);
}

} // namespace
} // namespace tavlimo
