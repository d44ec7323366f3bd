// The host's answers on its three channels, read back through the real messenger and codec.
#include "host/app_delegate.h"
#include "host/main_app_window.h"
#include "host/platform/memory_login_item.h"
#include "host/platform/memory_status_bar.h"
#include "runtime/engine.h"
#include "runtime/method_channel.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

namespace tavlimo::host {
namespace {

using runtime::MethodResult;

// Each test gets its own engine, in-memory status bar, updater and login item, and asks its
// questions by channel name and method name. The fakes' public switches and counters then show
// what the host really did behind an answer.
class HostChannelsTest : public ::testing::Test {
protected:
    runtime::Engine engine_;
    MemoryStatusBar statusBar_;
    MemoryUpdaterController updater_;
    MemoryLoginItem loginItem_;
    // Declared after the status bar and updater it is built from, since members are constructed in
    // declaration order. `window_` comes last and is therefore destroyed before everything it was
    // handed.
    AppDelegate delegate_{statusBar_, updater_};
    std::unique_ptr<MainAppWindow> window_;

    void SetUp() override { install(&delegate_); }
    // Can be called again within a test. The new window is constructed first, the assignment then
    // destroys the old one, and only after that does awakeFromNib run on the new one.
    void install(AppDelegate* delegate)
    {
        window_ = std::make_unique<MainAppWindow>(&engine_, delegate, loginItem_);
        window_->awakeFromNib();
    }

    // Turns the asynchronous reply into a return value: the callback fills `answer` while the loop
    // drains events. Ten rounds without a reply give a NO_ANSWER error, so a silent host fails an
    // expectation instead of hanging the test.
    MethodResult call(const char* channel, const QString& method, const QVariant& args = {})
    {
        std::optional<MethodResult> answer;
        runtime::MethodChannel(QString::fromLatin1(channel), engine_.appMessenger())
            .invokeMethod(method, args, [&](MethodResult r) { answer = std::move(r); });
        for (int i = 0; i < 10 && !answer; ++i)
            test::drainEvents();
        return answer.value_or(MethodResult::error(QStringLiteral("NO_ANSWER")));
    }
    MethodResult launch(const QString& method, const QVariant& args = {})
    {
        return call(MainAppWindow::launchAtStartupChannel, method, args);
    }
    MethodResult tray(const QString& method, const QVariant& args = {})
    {
        return call(MainAppWindow::trayChannel, method, args);
    }
};

TEST_F(HostChannelsTest, LaunchAtStartupAnswers)
{
    EXPECT_EQ(launch(QStringLiteral("isSupported")).value, QVariant(true));
    EXPECT_EQ(launch(QStringLiteral("isEnabled")).value, QVariant(false));

    // The argument is a bare bool. The same flag wrapped in a map is refused further down with a
    // code and no message.
    EXPECT_EQ(launch(QStringLiteral("setEnabled"), true).value, QVariant(true));
    EXPECT_EQ(loginItem_.registrations, 1);
    EXPECT_EQ(launch(QStringLiteral("setEnabled"), true).value, QVariant(true));
    EXPECT_EQ(loginItem_.registrations, 1) << "enabling what is enabled makes no call";

    const MethodResult mapForm = launch(QStringLiteral("setEnabled"), QVariantMap{{QStringLiteral("enabled"), true}});
    EXPECT_EQ(mapForm.errorCode, QStringLiteral("INVALID_ARGUMENTS"));
    EXPECT_FALSE(mapForm.errorMessage.isValid());

    // A failing unregistration comes back as an error carrying the system's text, and the item
    // stays enabled, which leaves something to switch off in the next step.
    loginItem_.failUnregister = true;
    const MethodResult failed = launch(QStringLiteral("setEnabled"), false);
    EXPECT_EQ(failed.errorCode, QStringLiteral("LAUNCH_AT_STARTUP_FAILED"));
    EXPECT_EQ(failed.errorMessage.toString(), QStringLiteral("The operation couldn't be completed."));
    EXPECT_TRUE(loginItem_.enabled);

    loginItem_.failUnregister = false;
    EXPECT_EQ(launch(QStringLiteral("setEnabled"), false).value, QVariant(false));
    EXPECT_EQ(launch(QStringLiteral("setEnabled"), false).value, QVariant(false));
    // Three requests to switch off were sent, one of which failed, and the total must still be
    // exactly two.
    EXPECT_EQ(loginItem_.unregistrations, 2);

    loginItem_.needsApproval = true;
    // The item was off before this call. The answer gives the resulting state, not an echo of the
    // argument: true goes in, false comes out, and no error is raised.
    EXPECT_EQ(launch(QStringLiteral("setEnabled"), true).value, QVariant(false))
        << "a registration awaiting approval reports off";
    EXPECT_TRUE(launch(QStringLiteral("toggle")).isNotImplemented());
}

TEST_F(HostChannelsTest, UnsupportedLogInItemAnswersOnlyIsSupported)
{
    // Changed after the window has awakened, so the host has to consult the login item at each
    // call and not remember its first finding.
    loginItem_.supported = false;
    EXPECT_EQ(launch(QStringLiteral("isSupported")).value, QVariant(false));
    EXPECT_TRUE(launch(QStringLiteral("isEnabled")).isNotImplemented());
    EXPECT_TRUE(launch(QStringLiteral("setEnabled"), true).isNotImplemented());
    EXPECT_EQ(loginItem_.registrations, 0);
}

TEST_F(HostChannelsTest, UpdaterAnswers)
{
    EXPECT_EQ(call(MainAppWindow::updaterChannel, QStringLiteral("checkForUpdates")).value, QVariant(false));
    // The refused call above must not have counted: two requests so far, one check.
    updater_.canCheck = true;
    EXPECT_EQ(call(MainAppWindow::updaterChannel, QStringLiteral("checkForUpdates")).value, QVariant(true));
    EXPECT_EQ(updater_.checks, 1);
    updater_.inProgress = true;
    // Still answers true although no new check starts, so true does not mean that this call began
    // one.
    EXPECT_EQ(call(MainAppWindow::updaterChannel, QStringLiteral("checkForUpdates")).value, QVariant(true));
    EXPECT_EQ(updater_.checks, 1) << "a running session is not started twice";
    EXPECT_TRUE(call(MainAppWindow::updaterChannel, QStringLiteral("install")).isNotImplemented());
}

TEST_F(HostChannelsTest, AnUpdaterWithoutAFeedNeverChecks)
{
    // Exercised directly, without a channel. Starting succeeds, yet a check stays unavailable and
    // no session opens.
    FeedlessUpdaterController feedless;
    feedless.start();
    EXPECT_TRUE(feedless.started());
    EXPECT_FALSE(feedless.canCheckForUpdates());
    EXPECT_FALSE(feedless.sessionInProgress());
}

TEST_F(HostChannelsTest, WithoutTheDelegateTrayAndUpdaterRefuse)
{
    // Replaces the window that SetUp built with one that has no delegate.
    install(nullptr);
    const MethodResult trayAnswer = tray(QStringLiteral("setupSystemTray"));
    EXPECT_EQ(trayAnswer.errorCode, QStringLiteral("NO_APP_DELEGATE"));
    EXPECT_EQ(trayAnswer.errorMessage.toString(), QStringLiteral("无法获取 AppDelegate"));
    // With a delegate, an unknown method is "not implemented". Here the missing delegate is
    // reported first, whatever the method name.
    const MethodResult updaterAnswer = call(MainAppWindow::updaterChannel, QStringLiteral("anything"));
    EXPECT_EQ(updaterAnswer.errorCode, QStringLiteral("NO_APP_DELEGATE"));
    EXPECT_FALSE(updaterAnswer.errorMessage.isValid());
    // Start-up answers need only the login item passed to the window, so they work without a
    // delegate.
    EXPECT_EQ(launch(QStringLiteral("isSupported")).value, QVariant(true));
}

TEST_F(HostChannelsTest, TrayAnswers)
{
    EXPECT_EQ(tray(QStringLiteral("setupSystemTray")).value, QVariant(true));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(tray(QStringLiteral("setupSystemTray")).value, QVariant(true));
    test::drainEvents();
    EXPECT_EQ(statusBar_.created(), 1) << "a live item is kept, not rebuilt";
    // Fatal on purpose: front() on an empty list would be undefined behaviour.
    ASSERT_EQ(statusBar_.liveItems().size(), 1u);
    EXPECT_EQ(statusBar_.liveItems().front(), delegate_.statusItem());

    const QVariantMap all = tray(QStringLiteral("getAllIconTypes")).value.toMap();
    EXPECT_EQ(all.size(), 10);
    EXPECT_EQ(all.value(QStringLiteral("custom_minimal")).toString(), QStringLiteral("自定义: 极简设计"));
    EXPECT_EQ(tray(QStringLiteral("getCurrentIconType")).value.toString(), QStringLiteral("arrow.left.arrow.right"));

    // A well-formed but unknown name answers false, not an error, and leaves the current icon as
    // it was.
    EXPECT_EQ(tray(QStringLiteral("changeIcon"), QVariantMap{{QStringLiteral("iconType"), QStringLiteral("Network")}}).value,
              QVariant(false));
    EXPECT_EQ(tray(QStringLiteral("getCurrentIconType")).value.toString(), QStringLiteral("arrow.left.arrow.right"));
    EXPECT_EQ(tray(QStringLiteral("changeIcon"), QVariantMap{{QStringLiteral("iconType"), QStringLiteral("custom_circle")}}).value,
              QVariant(true));
    EXPECT_EQ(tray(QStringLiteral("getCurrentIconType")).value.toString(), QStringLiteral("custom_circle"));
    EXPECT_TRUE(delegate_.shownIconIsDrawn());
    EXPECT_TRUE(delegate_.statusItem()->icon().isMask());
    // Choosing an icon must not alter the catalogue.
    EXPECT_EQ(tray(QStringLiteral("getAllIconTypes")).value.toMap(), all);

    // Missing argument, bare string, empty map, wrong value type. QVariant would convert 3 to "3",
    // so the refusal shows that the type itself is checked.
    for (const QVariant& bad : {QVariant(), QVariant(QStringLiteral("custom_circle")), QVariant(QVariantMap{}),
                                QVariant(QVariantMap{{QStringLiteral("iconType"), 3}})}) {
        const MethodResult refused = tray(QStringLiteral("changeIcon"), bad);
        EXPECT_EQ(refused.errorCode, QStringLiteral("INVALID_ARGUMENTS"));
        EXPECT_EQ(refused.errorMessage.toString(), QStringLiteral("changeIcon 需要 iconType 参数"));
    }
    EXPECT_TRUE(tray(QStringLiteral("blink")).isNotImplemented());
}

TEST_F(HostChannelsTest, TraySetUpReportsWhetherAnItemWasCreated)
{
    statusBar_.available = false;
    EXPECT_EQ(tray(QStringLiteral("setupSystemTray")).value, QVariant(false)) << "no tray host, no item";
    EXPECT_EQ(delegate_.statusItem(), nullptr);
    // A failed set-up is not final: once a tray is available, the same call creates the item.
    statusBar_.available = true;
    EXPECT_EQ(tray(QStringLiteral("setupSystemTray")).value, QVariant(true));
    EXPECT_NE(delegate_.statusItem(), nullptr);
}

TEST_F(HostChannelsTest, TrayShowsAndHidesTheMainWindow)
{
    delegate_.setupMainWindow();
    ASSERT_EQ(delegate_.mainWindow(), engine_.view());
    // Shown first, so that the later hide has a visible window to act on.
    EXPECT_EQ(tray(QStringLiteral("showWindow")).value, QVariant(true));
    EXPECT_TRUE(engine_.view()->isVisible());
    EXPECT_EQ(tray(QStringLiteral("hideWindow")).value, QVariant(true));
    EXPECT_FALSE(engine_.view()->isVisible());
}

} // namespace
} // namespace tavlimo::host
