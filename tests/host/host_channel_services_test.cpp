// The library's host-channel services against the host's real answers: the launch-at-login
// default applied once, the status-bar set-up with its three attempts, the updater check.
#include "app/core/platform/preference_store.h"
#include "app/core/services/launch_at_startup_service.h"
#include "app/core/services/macos_system_tray_service.h"
#include "app/core/services/macos_updater.h"
#include "app/core/services/update_service.h"
#include "app/core/utils/debug_print.h"
#include "runtime/engine.h"
#include "runtime/method_channel.h"
#include "tests/support/in_process_host.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using runtime::MethodResult;

template <typename T>
std::optional<T> await(QCoro::Task<T> task, test::VirtualClock* clock = nullptr)
{
    std::optional<T> result;
    auto runner = [](QCoro::Task<T> t, std::optional<T>& out) -> QCoro::Task<> { out = co_await std::move(t); };
    auto running = runner(std::move(task), result);
    for (int i = 0; i < 40 && !result; ++i) {
        test::drainEvents();
        if (clock)
            clock->advance(std::chrono::milliseconds(100));
    }
    return result;
}

bool await(QCoro::Task<> task)
{
    bool done = false;
    auto runner = [](QCoro::Task<> t, bool& out) -> QCoro::Task<> {
        co_await std::move(t);
        out = true;
    };
    auto running = runner(std::move(task), done);
    for (int i = 0; i < 40 && !done; ++i)
        test::drainEvents();
    return done;
}

class HostChannelServicesTest : public ::testing::Test {
protected:
    test::InProcessHost host_;
    MemoryPreferenceStore preferences_;
    QStringList printed_;
    DebugPrintSink previousSink_;

    void SetUp() override
    {
        previousSink_ = setDebugPrintSink([this](const QString& line) { printed_ << line; });
    }
    void TearDown() override { setDebugPrintSink(previousSink_); }
};

TEST_F(HostChannelServicesTest, TheLaunchDefaultIsAppliedOnceAndTheUsersChoiceStays)
{
    LaunchAtStartupService first(host_.engine.appMessenger(), preferences_);
    ASSERT_TRUE(await(first.applyDefault()));
    EXPECT_TRUE(host_.loginItem.enabled);
    EXPECT_EQ(host_.loginItem.registrations, 1);
    EXPECT_EQ(preferences_.getBool(QStringLiteral("launch_at_startup_default_applied")), true);

    // The user switches it off; the next start leaves it off.
    EXPECT_EQ(await(first.setEnabled(false)), false);
    LaunchAtStartupService second(host_.engine.appMessenger(), preferences_);
    ASSERT_TRUE(await(second.applyDefault()));
    EXPECT_FALSE(host_.loginItem.enabled);
    EXPECT_EQ(host_.loginItem.registrations, 1);
    EXPECT_TRUE(printed_.isEmpty()) << printed_.join(QLatin1Char('\n')).toStdString();
}

TEST_F(HostChannelServicesTest, WithoutLogInItemSupportNothingIsSentOrStored)
{
    host_.loginItem.supported = false;
    LaunchAtStartupService service(host_.engine.appMessenger(), preferences_);
    ASSERT_TRUE(await(service.applyDefault()));
    EXPECT_EQ(host_.loginItem.registrations, 0);
    EXPECT_FALSE(preferences_.contains(QStringLiteral("launch_at_startup_default_applied")));
    EXPECT_EQ(await(service.isEnabled()), false);
    ASSERT_EQ(printed_.size(), 1);
    EXPECT_TRUE(printed_[0].startsWith(QStringLiteral("查询开机自启动状态失败: "))) << printed_[0].toStdString();
}

TEST_F(HostChannelServicesTest, AFailedDefaultIsPrintedAndTriedAgainNextTime)
{
    preferences_.failWrites = true;
    LaunchAtStartupService service(host_.engine.appMessenger(), preferences_);
    ASSERT_TRUE(await(service.applyDefault()));
    ASSERT_FALSE(printed_.isEmpty());
    EXPECT_TRUE(printed_.last().startsWith(QStringLiteral("应用开机自启动默认值失败: ")));
    EXPECT_FALSE(preferences_.contains(QStringLiteral("launch_at_startup_default_applied")));
}

TEST_F(HostChannelServicesTest, SetEnabledReportsWhatTheHostThenSays)
{
    host_.loginItem.enabled = true;
    host_.loginItem.failUnregister = true;
    LaunchAtStartupService service(host_.engine.appMessenger(), preferences_);
    EXPECT_EQ(await(service.setEnabled(false)), true);
    ASSERT_EQ(printed_.size(), 1);
    EXPECT_TRUE(printed_[0].startsWith(QStringLiteral("设置开机自启动失败: ")));
}

TEST_F(HostChannelServicesTest, WithoutAHostEverythingIsFalse)
{
    auto [hostEnd, appEnd] = runtime::BinaryMessenger::createPair();
    LaunchAtStartupService launch(appEnd.get(), preferences_);
    EXPECT_EQ(await(launch.isSupported()), false);
    EXPECT_EQ(await(MacosUpdater(appEnd.get()).checkForUpdates()), false);
    test::VirtualClock clock;
    MacOSSystemTrayService tray(appEnd.get(), clock);
    EXPECT_EQ(await(tray.initialize(), &clock), false);
}

TEST_F(HostChannelServicesTest, TheTraySetUpSucceedsOnceAndIsThenSkipped)
{
    test::LogCapture logs;
    test::VirtualClock clock;
    MacOSSystemTrayService tray(host_.engine.appMessenger(), clock);
    EXPECT_EQ(await(tray.initialize()), true);
    test::drainEvents();
    EXPECT_NE(host_.delegate.statusItem(), nullptr);
    EXPECT_TRUE(logs.contains(QStringLiteral("✅ macOS 系统托盘初始化成功 (尝试 1/3)")));
    EXPECT_EQ(await(tray.initialize()), true);
    EXPECT_EQ(host_.statusBar.created(), 1);
    EXPECT_TRUE(logs.contains(QStringLiteral("系统托盘已经初始化，跳过重复初始化")));
}

TEST_F(HostChannelServicesTest, FalseAnswersAreRetriedAtOnceAndFailuresAfterPauses)
{
    test::VirtualClock clock;
    int calls = 0;
    bool fail = false;
    runtime::MethodChannel(QStringLiteral("tavlimo.macos/system_tray"), host_.engine.hostMessenger())
        .setMethodCallHandler([&](const runtime::MethodCall&, auto result) {
            ++calls;
            result(fail ? MethodResult::error(QStringLiteral("NO_APP_DELEGATE"), QStringLiteral("无法获取 AppDelegate"))
                        : MethodResult::success(false));
        });
    {
        test::LogCapture logs;
        MacOSSystemTrayService tray(host_.engine.appMessenger(), clock);
        EXPECT_EQ(await(tray.initialize()), false) << "false answers need no virtual time";
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(logs.count(QStringLiteral("❌ macOS 系统托盘初始化失败 (尝试 ")), 3);
    }
    {
        fail = true;
        calls = 0;
        test::LogCapture logs;
        MacOSSystemTrayService tray(host_.engine.appMessenger(), clock);
        std::optional<bool> result;
        auto runner = [](MacOSSystemTrayService& t, std::optional<bool>& out) -> QCoro::Task<> {
            out = co_await t.initialize();
        };
        auto running = runner(tray, result);
        test::drainEvents(6);
        EXPECT_EQ(calls, 1);
        clock.advance(std::chrono::milliseconds(499));
        test::drainEvents(6);
        EXPECT_EQ(calls, 1) << "the second attempt waits 500 ms";
        clock.advance(std::chrono::milliseconds(1));
        test::drainEvents(6);
        EXPECT_EQ(calls, 2);
        clock.advance(std::chrono::milliseconds(999));
        test::drainEvents(6);
        EXPECT_EQ(calls, 2) << "the third attempt waits 1000 ms";
        clock.advance(std::chrono::milliseconds(1));
        test::drainEvents(6);
        EXPECT_EQ(calls, 3);
        ASSERT_EQ(result, false) << "no pause after the third attempt";
        EXPECT_EQ(clock.pendingTimers(), 0);
        EXPECT_TRUE(logs.contains(QStringLiteral("❌ 系统托盘初始化异常 (尝试 3/3): PlatformException(NO_APP_DELEGATE, 无法获取 AppDelegate)")));
    }
}

TEST_F(HostChannelServicesTest, UpdaterCheckAndTheUpdateHook)
{
    EXPECT_EQ(await(MacosUpdater(host_.engine.appMessenger()).checkForUpdates()), false);
    host_.updater.canCheck = true;
    EXPECT_EQ(await(MacosUpdater(host_.engine.appMessenger()).checkForUpdates()), true);
    const auto checked = await(UpdateService::instance().check());
    ASSERT_TRUE(checked);
    EXPECT_FALSE(checked->updateAvailable);
}

} // namespace
} // namespace tavlimo
