// A real status-bar item in a real tray: runs on the X server of the isolated test environment.
#include "host/app_delegate.h"
#include "host/platform/system_tray_status_bar.h"
#include "host/platform/updater_controller.h"
#include "host/status_bar_icons.h"
#include "tests/support/virtual_clock.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace tavlimo::host {
namespace {

// False only tells the caller to skip: GTEST_SKIP returns from the function it stands in, so the
// test body has to issue it.
bool trayOrSkip()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb") && QSystemTrayIcon::isSystemTrayAvailable())
        return true;
    // With this variable set, a missing tray counts as a failure, so the run cannot pass as a mere
    // skip.
    if (qEnvironmentVariableIsSet("TAVLIMO_TEST_ENV"))
        ADD_FAILURE() << "the test environment should provide an X server with a tray";
    return false;
}

TEST(SystemTrayXcbTest, BuildsOneRealItemWithMenuAndTooltip)
{
    if (!trayOrSkip())
        GTEST_SKIP() << "no X server with a system tray (run under scripts/test-env)";
    // Declared before the delegate that takes them, bar and updater are destroyed after it.
    SystemTrayStatusBar bar;
    FeedlessUpdaterController updater;
    AppDelegate delegate(bar, updater);
    delegate.setupSystemTray();
    // Set up twice on purpose: entries appended again to the same menu would break the count of 3
    // below.
    delegate.setupSystemTray();
    test::drainEvents();
    ASSERT_NE(delegate.statusItem(), nullptr);
    EXPECT_EQ(delegate.statusItem()->toolTip(), QStringLiteral("Tavlimo - 跨平台文件传输"));
    ASSERT_NE(delegate.statusItem()->menu(), nullptr);
    EXPECT_EQ(delegate.statusItem()->menu()->actions().size(), 3);
    EXPECT_TRUE(delegate.changeStatusBarIcon(QStringLiteral("custom_circle")));
}

} // namespace
} // namespace tavlimo::host
