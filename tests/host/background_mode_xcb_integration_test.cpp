// A transfer's pace as the desktop's window goes: the real UI runtime with its window on the X
// server, the host's application delegate (closing the window hides it to the tray, a click on
// the tray icon brings it back), the lifecycle channel and the library's background policy over
// the real server on 127.0.0.1, with a phone that is sending a file. A click into another
// application's window leaves the engine at full speed and tells the phone nothing; closing the
// window to the tray or minimising it puts the engine on its background settings and tells the
// phone; bringing the window back restores the foreground settings and tells the phone again,
// although the phone stayed connected all along.

#include "app/core/services/notification_service.h"
#include "host/platform/memory_status_bar.h"
#include "tests/support/app_run.h"
#include "tests/support/envelope_client.h"
#include "tests/support/in_process_host.h"
#include "tests/support/messaging_node.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_until.h"

#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using runtime::AppLifecycleState;
using test::waitUntil;

const QString kTransferId = QStringLiteral("a0112233445566778899aabbccddeeff");
const QString kStatus = QStringLiteral("background_mode_status");

// Another application on the same X server: a window of another client, which takes the input
// focus as a click into it does.
class OtherApplication {
public:
    OtherApplication() : title_(QStringLiteral("tavlimo-elsewhere-%1").arg(QCoreApplication::applicationPid()))
    {
        window_.start(QStringLiteral("xmessage"), {QStringLiteral("-title"), title_, QStringLiteral("elsewhere")});
    }
    ~OtherApplication()
    {
        window_.kill();
        window_.waitForFinished(5000);
    }

    bool takeFocus() const
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"),
                                                 QStringLiteral("--name"), title_});
        if (!search.waitForFinished(10000) || search.exitCode() != 0)
            return false;
        const QString window = QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
        QProcess focus;
        focus.start(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        return focus.waitForFinished(10000) && focus.exitCode() == 0;
    }

private:
    QString title_;
    QProcess window_;
};

class BackgroundModeOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::withTray() || QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the X server of scripts/test-env";
        ASSERT_TRUE(node_.start());
        // As the program starts: the library binds, then the host finishes launching.
        host_.engine.bindLibrary();
        host_.delegate.applicationDidFinishLaunching();
        test::drainEvents();
        ASSERT_EQ(host_.delegate.mainWindow(), host_.engine.view());
        ASSERT_EQ(host_.statusBar.liveItems().size(), 1u);
        ASSERT_TRUE(phone_.connect());
        clickTrayIcon();
        ASSERT_TRUE(reaches(AppLifecycleState::Resumed));
        ASSERT_TRUE(phone_.beginFileSend(kTransferId));
    }

    void clickTrayIcon() { host_.statusBar.liveItems().front()->click(); }

    bool reaches(AppLifecycleState state)
    {
        return waitUntil([&] { return host_.engine.lifecycle()->current() == state; }, 10000);
    }

    // The phone told of the engine's pace as often as expected, and the engine at that pace.
    void expectPace(bool background, std::size_t toldTimes)
    {
        if (toldTimes > 0) {
            ASSERT_TRUE(phone_.waitForOpened(kStatus, int(toldTimes)));
        }
        test::drainEvents();
        const std::vector<Json> told = phone_.opened(kStatus);
        ASSERT_EQ(told.size(), toldTimes);
        if (toldTimes > 0) {
            EXPECT_EQ(told.back()["isBackground"], background);
            EXPECT_EQ(told.back()["transferTimeout"], background ? 60000 : 30000);
            EXPECT_EQ(told.back()["maxConcurrentChunks"], background ? 2 : 3);
            EXPECT_EQ(json::stringField(told.back(), "senderId"), node_.deviceId());
        }
        const FileTransferManager& engine = node_.files->transfers();
        EXPECT_EQ(engine.isBackgroundMode(), background);
        EXPECT_EQ(engine.config().maxConcurrentChunks, background ? 2 : 3);
        EXPECT_EQ(engine.config().chunkAckTimeout, std::chrono::milliseconds(background ? 30000 : 15000));
    }

    bool notificationShown() const
    {
        return node_.notifier.visible.count(NotificationService::kBackgroundTransferId) > 0;
    }

    test::InProcessHost host_;
    test::MessagingNode node_{test::findFreePortBlock(10), Clock::system(), {}, {}, &host_.engine};
    test::EnvelopeClient phone_{node_, QStringLiteral("phone_desktop"), QStringLiteral("Phone")};
};

TEST_F(BackgroundModeOnTheDesktop, OnlyAWindowOutOfSightSlowsTheTransferAndEveryReturnRestoresItsPace)
{
    expectPace(false, 0);

    OtherApplication elsewhere;
    ASSERT_TRUE(elsewhere.takeFocus());
    ASSERT_TRUE(reaches(AppLifecycleState::Inactive));
    expectPace(false, 0);
    EXPECT_FALSE(notificationShown());

    // The window's close button: hidden to the tray.
    host_.engine.view()->close();
    ASSERT_TRUE(reaches(AppLifecycleState::Paused));
    EXPECT_FALSE(host_.engine.view()->isVisible());
    expectPace(true, 1);
    ASSERT_TRUE(waitUntil([&] { return notificationShown(); }));

    clickTrayIcon();
    ASSERT_TRUE(reaches(AppLifecycleState::Resumed));
    expectPace(false, 2);
    ASSERT_TRUE(waitUntil([&] { return !notificationShown(); }));
    EXPECT_FALSE(phone_.socket().closed) << "the phone stayed connected all along";

    host_.engine.view()->showMinimized();
    ASSERT_TRUE(reaches(AppLifecycleState::Paused));
    expectPace(true, 3);

    clickTrayIcon();
    ASSERT_TRUE(reaches(AppLifecycleState::Resumed));
    EXPECT_FALSE(host_.engine.view()->windowStates() & Qt::WindowMinimized);
    expectPace(false, 4);
    EXPECT_TRUE(node_.server->isRunning());
    EXPECT_NE(node_.files->transfers().getJobByKey(kTransferId), nullptr) << "the receive still runs";
}

} // namespace
} // namespace tavlimo
