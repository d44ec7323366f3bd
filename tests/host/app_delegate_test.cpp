// The status-bar item and the main window's life: the item is built on a later turn, its menu
// and icons, the close button that only hides, and the icon style that waits for the item.
#include "host/app_delegate.h"
#include "host/platform/memory_status_bar.h"
#include "host/status_bar_icons.h"
#include "runtime/engine.h"
#include "tests/support/virtual_clock.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace tavlimo::host {
namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    runtime::Engine engine_;
    MemoryStatusBar statusBar_;
    MemoryUpdaterController updater_;
    int quits_ = 0;
    // The quit callback only counts, so a test can see that a quit was asked for while the test
    // process goes on.
    AppDelegate delegate_{statusBar_, updater_, [this] { ++quits_; }};
};

TEST_F(AppDelegateTest, LaunchStartsTheUpdaterFindsTheWindowAndBuildsTheItemLater)
{
    delegate_.applicationDidFinishLaunching();
    EXPECT_TRUE(updater_.isStarted);
    EXPECT_EQ(delegate_.mainWindow(), engine_.view());
    EXPECT_EQ(delegate_.statusItem(), nullptr) << "the item is built on the next turn";
    // The item is built from the event loop, so statusItem() stays null until the pending events
    // have run.
    test::drainEvents();
    ASSERT_NE(delegate_.statusItem(), nullptr);
    EXPECT_EQ(delegate_.statusItem()->toolTip(), QStringLiteral("Tavlimo - 跨平台文件传输"));
    QMenu* menu = delegate_.statusItem()->menu();
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("打开界面"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("退出"));
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // Without a chosen style the item shows a symbol image, so the drawn flag is false. The test
    // with customMinimal covers the opposite case.
    EXPECT_EQ(delegate_.shownIconType(), StatusBarIconType::sfTransfer);
    EXPECT_FALSE(delegate_.shownIconIsDrawn());
}

TEST_F(AppDelegateTest, EveryNewMenuIsAnnounced)
{
    int announcements = 0;
    QObject::connect(&delegate_, &AppDelegate::clipboardTrayReady, [&] { ++announcements; });
    // Both calls come before the event loop runs, and two announcements are still expected: a
    // second setup is not merged with a pending one.
    delegate_.setupSystemTray();
    delegate_.setupSystemTray();
    test::drainEvents();
    EXPECT_EQ(announcements, 2);
}

TEST_F(AppDelegateTest, ClosingTheWindowHidesItAndTheMenuBringsItBack)
{
    delegate_.applicationDidFinishLaunching();
    test::drainEvents();
    engine_.view()->show();
    // A new QCloseEvent starts out accepted, so finding it not accepted shows that the delegate
    // stepped in and refused the close.
    QCloseEvent close;
    QCoreApplication::sendEvent(engine_.view(), &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_FALSE(engine_.view()->isVisible());
    EXPECT_NE(engine_.view()->handle(), nullptr) << "the window is hidden, not destroyed";

    delegate_.statusItem()->menu()->actions()[0]->trigger();
    EXPECT_TRUE(engine_.view()->isVisible());

    engine_.view()->hide();
    // The cast is unchecked. It holds because the fixture gave the delegate a MemoryStatusBar,
    // whose items are of this type.
    static_cast<MemoryStatusBar::Item*>(delegate_.statusItem())->click();
    EXPECT_TRUE(engine_.view()->isVisible()) << "clicking the icon reopens a hidden window";
}

TEST_F(AppDelegateTest, WithoutAStatusItemClosingTheWindowQuits)
{
    // Switched off before launch, so the deferred build finds no status area and the item stays
    // null.
    statusBar_.available = false; // a desktop without a tray host
    delegate_.applicationDidFinishLaunching();
    test::drainEvents();
    ASSERT_EQ(delegate_.statusItem(), nullptr);
    engine_.view()->show();
    QCloseEvent close;
    QCoreApplication::sendEvent(engine_.view(), &close);
    EXPECT_TRUE(close.isAccepted()) << "nothing could bring a hidden window back";
    EXPECT_EQ(quits_, 1);
}

TEST_F(AppDelegateTest, CtrlQQuitsFromTheWindowAndQuittingIsNotTurnedIntoAHide)
{
    delegate_.applicationDidFinishLaunching();
    test::drainEvents();
    ASSERT_NE(delegate_.statusItem(), nullptr);
    engine_.view()->show();
    engine_.view()->requestActivate();
    // The shortcut is sent to a window that is already active. The assertion ends the test here if
    // the platform does not activate it in time.
    ASSERT_TRUE(QTest::qWaitForWindowActive(engine_.view()));
    QTest::keyClick(engine_.view(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits_, 1);
    // The windows closed while quitting close for real.
    QCloseEvent close;
    QCoreApplication::sendEvent(engine_.view(), &close);
    // The status item still exists, and in the hiding test the same close was refused. What
    // differs is the quit already under way, which has to take precedence over hiding.
    EXPECT_TRUE(close.isAccepted());
}

TEST_F(AppDelegateTest, AMinimizedWindowIsRestored)
{
    // Setting up the window alone is enough for openMainWindow(); neither the launch nor a status
    // item is needed.
    delegate_.setupMainWindow();
    engine_.view()->show();
    engine_.view()->setWindowStates(Qt::WindowMinimized);
    delegate_.openMainWindow();
    // Window states are combined flags, so only the minimized bit is tested and the others may be
    // set.
    EXPECT_FALSE(engine_.view()->windowStates() & Qt::WindowMinimized);
}

TEST_F(AppDelegateTest, AnIconChosenBeforeTheItemExistsIsUsedWhenItIsBuilt)
{
    // False means there was no item to show the icon on. The choice is kept all the same, as the
    // next line reads it back, and the later build picks it up.
    EXPECT_FALSE(delegate_.changeStatusBarIcon(QStringLiteral("custom_minimal")));
    EXPECT_EQ(delegate_.getCurrentIconType(), QStringLiteral("custom_minimal"));
    delegate_.setupSystemTray();
    test::drainEvents();
    EXPECT_EQ(delegate_.shownIconType(), StatusBarIconType::customMinimal);
    EXPECT_TRUE(delegate_.shownIconIsDrawn());
}

TEST_F(AppDelegateTest, WithoutAStatusAreaTheItemIsRetriedAtActivation)
{
    statusBar_.available = false;
    delegate_.setupSystemTray();
    test::drainEvents();
    EXPECT_EQ(delegate_.statusItem(), nullptr);
    statusBar_.available = true;
    // A failed build leaves nothing behind that blocks another try: once the area is available,
    // activation is enough and setupSystemTray() is not called again.
    delegate_.applicationDidBecomeActive();
    test::drainEvents();
    EXPECT_NE(delegate_.statusItem(), nullptr);
}

TEST(StatusBarIconsTest, EveryStyleHasAnImageOfEighteenPoints)
{
    for (StatusBarIconType type : allStatusBarIconTypes) {
        // A symbol without an image becomes a null icon, which the assertion below reports by its
        // raw value. The last branch takes every other drawn style, so a new one needs its own
        // branch here or it is tested with the bidirectional image.
        const QIcon icon = isSymbolStyle(type) ? StatusBarIcons::symbolImage(type).value_or(QIcon())
                                               : (type == StatusBarIconType::customCircle    ? StatusBarIcons::createCircleIcon()
                                                  : type == StatusBarIconType::customMinimal ? StatusBarIcons::createMinimalIcon()
                                                                                             : StatusBarIcons::createBidirectionalIcon());
        ASSERT_FALSE(icon.isNull()) << rawValue(type).toStdString();
        // A mask icon carries its shape in the alpha channel and leaves the colour to the
        // platform. The pixel loop therefore looks at alpha alone.
        EXPECT_TRUE(icon.isMask());
        const QImage image = icon.pixmap(QSize(18, 18)).toImage();
        EXPECT_EQ(image.size(), QSize(18, 18));
        bool drawn = false;
        // Both loop conditions test the flag, so the search stops at the first pixel that is not
        // fully transparent.
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 0;
        EXPECT_TRUE(drawn) << rawValue(type).toStdString() << " draws nothing";
    }
}

TEST(StatusBarIconTypeTest, RawValuesMatchExactly)
{
    // The raw value differs from the enumerator's name, and matching respects case. An unknown or
    // null string gives an empty optional, not a default style.
    EXPECT_EQ(statusBarIconTypeFromRaw(QStringLiteral("network")), StatusBarIconType::sfNetwork);
    EXPECT_FALSE(statusBarIconTypeFromRaw(QStringLiteral("Network")));
    EXPECT_FALSE(statusBarIconTypeFromRaw(QString()));
    EXPECT_FALSE(isSymbolStyle(StatusBarIconType::customBidirectional));
    EXPECT_TRUE(isSymbolStyle(StatusBarIconType::sfCloud));
}

} // namespace
} // namespace tavlimo::host
