// The real program, started as a user starts it: the start-up steps' own effects come in order,
// the window comes up and the status-bar item is set up two seconds later, also when the device
// keys cannot be read; the launch-at-login default is applied once across two starts against one
// home; without a display it says so.
#include "tests/support/app_run.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace tavlimo {
namespace {

using test::AppRun;
using test::withTray;

// What each start-up step itself leaves in the log, in the order the steps run: the services'
// own lines, not the sequencer's, so that a step that runs no hook (or another one) shows.
struct StepEffect {
    const char* step;
    const char* effect;
};
const StepEffect stepEffects[] = {
    {"run migrations", "All migrations completed successfully"},
    {"crypto ready", "libsodium 初始化完成"},
    {"review bookkeeping", "[AppReviewService] 初始化完成"},
    {"create services", "Created server device id: "},
    {"network configuration", "已加载网络配置: "},
    {"firewall", "非 Windows 平台，跳过防火墙服务初始化"},
    {"prepare window", "应用生命周期状态变化（全局监视）: AppLifecycleState.resumed"},
};
// What the root view starts after the window: the what's-new check 1.2 s after the first frame
// and the status-bar item 2 s after the view started, independently of each other.
const StepEffect rootViewEffects[] = {
    {"start UI (what's-new check of the root view)", "当前版本: "},
    {"start UI (status-bar item of the root view)", "🔧 开始初始化 macOS 系统托盘..."},
};

int lineOf(const QStringList& lines, const QString& fragment)
{
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(fragment))
            return i;
    return -1;
}

class StartupIntegrationTest : public ::testing::Test {
protected:
    QTemporaryDir home_;

    bool defaultApplied() const
    {
        QSettings settings(home_.path() + QStringLiteral("/config/Tavlimo/Tavlimo.ini"), QSettings::IniFormat);
        return settings.value(QStringLiteral("launch_at_startup_default_applied")).toBool();
    }
};

TEST_F(StartupIntegrationTest, StartsInOrderShowsTheWindowAndSetsUpTheTray)
{
    ASSERT_TRUE(home_.isValid());
    AppRun run(home_.path());
    ASSERT_TRUE(run.waitFor(QStringLiteral("🔧 开始初始化 macOS 系统托盘..."))) << run.output().toStdString();
    ASSERT_TRUE(run.waitFor(QStringLiteral("系统托盘初始化"))) << run.output().toStdString();
    ASSERT_TRUE(run.waitFor(QStringLiteral("当前版本: "))) << run.output().toStdString();
    ASSERT_TRUE(run.listeningPort().has_value()) << run.output().toStdString();
    const QStringList lines = run.lines();

    int previous = -1;
    for (const StepEffect& step : stepEffects) {
        const int at = lineOf(lines, QString::fromUtf8(step.effect));
        EXPECT_GT(at, previous) << step.step << " missing or out of order\n" << run.output().toStdString();
        previous = std::max(previous, at);
    }
    for (const StepEffect& step : rootViewEffects)
        EXPECT_GT(lineOf(lines, QString::fromUtf8(step.effect)), previous)
            << step.step << " missing or before the window\n" << run.output().toStdString();
    // The lifecycle observer hears the window come up; the server, created with the services,
    // listens once the preferences it reads exist.
    EXPECT_LT(lineOf(lines, QStringLiteral("AppLifecycleState.")), lineOf(lines, QStringLiteral("AppLifecycleState.resumed")));
    EXPECT_GT(lineOf(lines, QStringLiteral("HTTP server listening on")), lineOf(lines, QStringLiteral("Created server device id: ")));
    // The preference file that the migrations wrote.
    QSettings settings(home_.path() + QStringLiteral("/config/Tavlimo/Tavlimo.ini"), QSettings::IniFormat);
    EXPECT_FALSE(settings.allKeys().isEmpty()) << "no preferences written";
    // The root printer's form: LEVEL: local time with milliseconds (and microseconds): message.
    static const QRegularExpression printed(
        QStringLiteral("^(FINE|INFO|WARNING|SEVERE): \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}(\\d{3})?: .+"));
    EXPECT_TRUE(printed.match(lines[lineOf(lines, QStringLiteral("已加载网络配置: "))]).hasMatch());

    EXPECT_GE(lineOf(lines, QStringLiteral("✅ 主窗口设置完成")), 0);
    // Whether the keychain lets the crypto service start or not, the window follows.
    const int crypto = lineOf(lines, QStringLiteral("CryptoService 初始化失败（已忽略，加密相关能力将不可用）: "));
    if (crypto >= 0)
        EXPECT_LT(crypto, lineOf(lines, QStringLiteral("AppLifecycleState.resumed")));

    if (withTray()) {
        EXPECT_TRUE(run.waitFor(QStringLiteral("✅ macOS 系统托盘初始化成功 (尝试 1/3)"))) << run.output().toStdString();
        EXPECT_TRUE(run.output().contains(QStringLiteral("✅ 状态栏项目创建成功")));
        EXPECT_EQ(run.output().count(QStringLiteral("✅ 状态栏项目创建成功")), 1) << "the tray is set up once";
    } else {
        EXPECT_TRUE(run.output().contains(QStringLiteral("❌ 创建状态栏项目失败"))) << "offscreen has no tray";
        EXPECT_TRUE(run.waitFor(QStringLiteral("❌ macOS 系统托盘初始化失败 (尝试 1/3)"))) << "no item is no success";
        EXPECT_FALSE(run.output().contains(QStringLiteral("✅ macOS 系统托盘初始化成功")));
    }
}

TEST_F(StartupIntegrationTest, DeviceKeysThatCannotBeReadArePrintedAndTheWindowStillComes)
{
    ASSERT_TRUE(home_.isValid());
    // No keyring, and a folder where the file of the device keys would be: neither can be read,
    // and nothing may be made in their place.
    ASSERT_TRUE(QDir().mkpath(home_.path() + QStringLiteral("/data/Tavlimo/device_keys/tweetnacl_crypto_keys")));
    AppRun run(home_.path(), true, AppRun::Keychain::Unreachable);
    ASSERT_TRUE(run.waitFor(QStringLiteral("AppLifecycleState.resumed"))) << run.output().toStdString();
    const QStringList lines = run.lines();
    const int crypto = lineOf(lines, QStringLiteral("CryptoService 初始化失败（已忽略，加密相关能力将不可用）: "));
    ASSERT_GE(crypto, 0) << run.output().toStdString();
    EXPECT_FALSE(lines[crypto].contains(QStringLiteral(": 20"))) << "printed as it is, not as a log record";
    EXPECT_LT(lineOf(lines, QStringLiteral("libsodium 初始化完成")), crypto);
    EXPECT_LT(crypto, lineOf(lines, QStringLiteral("[AppReviewService] 初始化完成")));
    EXPECT_LT(crypto, lineOf(lines, QStringLiteral("AppLifecycleState.resumed")));
}

TEST_F(StartupIntegrationTest, TheLaunchAtLoginDefaultIsAppliedOnce)
{
    ASSERT_TRUE(home_.isValid());
    const QString entry = home_.path() + QStringLiteral("/config/autostart/tavlimo.desktop");
    {
        AppRun first(home_.path());
        ASSERT_TRUE(first.waitFor(QStringLiteral("Start-up step: start UI"))) << first.output().toStdString();
        for (int i = 0; i < 100 && !defaultApplied(); ++i)
            first.waitFor(QStringLiteral("never printed"), 100);
        ASSERT_TRUE(defaultApplied()) << first.output().toStdString();
        ASSERT_TRUE(QFile::exists(entry)) << first.output().toStdString();
    }
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString contents = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(contents.contains(QStringLiteral("Exec=\"") + test::tavlimoExecutable() + QLatin1Char('"'))) << contents.toStdString();

    // The user turns it off; the next start must not turn it on again.
    ASSERT_TRUE(QFile::remove(entry));
    {
        AppRun second(home_.path());
        ASSERT_TRUE(second.waitFor(QStringLiteral("Start-up step: start UI"))) << second.output().toStdString();
        second.waitFor(QStringLiteral("never printed"), 1500);
        EXPECT_FALSE(QFile::exists(entry)) << second.output().toStdString();
    }
    EXPECT_TRUE(defaultApplied());
}

TEST_F(StartupIntegrationTest, ASecondStartShowsTheRunningWindowInsteadOfStartingAgain)
{
    ASSERT_TRUE(home_.isValid());
    AppRun first(home_.path());
    ASSERT_TRUE(first.waitFor(QStringLiteral("Start-up step: start UI"))) << first.output().toStdString();
    AppRun second(home_.path());
    EXPECT_EQ(second.finish(), 0);
    EXPECT_TRUE(second.output().contains(QStringLiteral("Tavlimo is already running"))) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(QStringLiteral("Start-up step"))) << "nothing of its own started";
    EXPECT_TRUE(first.waitFor(QStringLiteral("📥 收到程序的再次启动，显示主窗口"))) << first.output().toStdString();

    // Once the first has ended, the next start runs.
    first.terminate();
    AppRun third(home_.path());
    EXPECT_TRUE(third.waitFor(QStringLiteral("Start-up step: start UI"))) << third.output().toStdString();
}

TEST_F(StartupIntegrationTest, WithoutADisplayItSaysSoInOneLine)
{
    AppRun run(home_.path(), false);
    EXPECT_EQ(run.finish(), 1);
    const QString output = run.output().trimmed();
    EXPECT_EQ(output.count(QLatin1Char('\n')), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("make run"))) << output.toStdString();
}

} // namespace
} // namespace tavlimo
