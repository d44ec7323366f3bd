// `make run`'s launcher on machines a user may have: without a display it starts a virtual one
// that the whole window fits on, says so in one line, and ends it with the program. It starts nothing for a missing keyring:
// the program then keeps its keys in a private file of its own (encryption works).
#include "tests/support/app_run.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using test::AppRun;

struct LaunchCase {
    const char* name;
    bool display;
    AppRun::Keychain keychain;
    bool startsDisplay;
};

class RunAppScript : public ::testing::TestWithParam<LaunchCase> {};

// What xwininfo tells of a window (or, with "-root", of the screen) on the X display.
QRect xGeometry(const QString& display, const QStringList& window)
{
    QProcess info;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    info.setProcessEnvironment(environment);
    info.start(QStringLiteral("xwininfo"), window);
    info.waitForFinished(10000);
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    const auto field = [&](const char* name) {
        const QRegularExpressionMatch match =
            QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)")).match(text);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

// The program's window on the display, once it is shown.
QRect programWindowOn(const QString& display)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QRect window = xGeometry(display, {QStringLiteral("-name"), QStringLiteral("Tavlimo")});
        if (window.width() > 0)
            return window;
        QThread::msleep(100);
    }
    return {};
}

TEST_P(RunAppScript, StartsWhatIsMissingSaysSoOnceAndEndsIt)
{
    const LaunchCase& c = GetParam();
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        GTEST_SKIP() << "Xvfb is missing (scripts/install-deps installs it)";
    if (c.display && !test::withTray())
        GTEST_SKIP() << "needs the display and unlocked keyring of scripts/test-env";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    AppRun run(home.path(), c.display, c.keychain, AppRun::Launcher::RunAppScript);
    // Fresh keys stored, or (on the test environment's own keyring) the ones stored by an earlier test.
    ASSERT_TRUE(run.waitFor(QStringLiteral("Start-up step: review bookkeeping"))) << run.output().toStdString();
    EXPECT_TRUE(run.output().contains(QStringLiteral("密钥已保存到本地"))
                || run.output().contains(QStringLiteral("已加载现有密钥")))
        << run.output().toStdString();
    EXPECT_FALSE(run.output().contains(QStringLiteral("CryptoService 初始化失败"))) << run.output().toStdString();

    const QString keyFile = home.filePath(QStringLiteral("data/Tavlimo/device_keys/tweetnacl_crypto_keys"));
    const bool keysInFile = c.keychain == AppRun::Keychain::Unreachable;
    EXPECT_EQ(QFileInfo::exists(keyFile), keysInFile);
    EXPECT_EQ(run.output().contains(QStringLiteral("密钥保存在仅本用户可读的文件中（没有可用的 Secret Service 系统钥匙环）: ")
                                    + keyFile),
              keysInFile)
        << run.output().toStdString();

    const QStringList announced = run.lines().filter(QStringLiteral("run-app:"));
    if (!c.startsDisplay) {
        EXPECT_TRUE(announced.isEmpty()) << run.output().toStdString();
    } else {
        ASSERT_EQ(announced.size(), 1) << run.output().toStdString();
        EXPECT_TRUE(announced[0].contains(QStringLiteral("virtual display"))) << announced[0].toStdString();
        EXPECT_FALSE(announced[0].contains(QStringLiteral("keyring"))) << announced[0].toStdString();
    }
    static const QRegularExpression displayNumber(QStringLiteral("Xvfb :(\\d+)"));
    const QRegularExpressionMatch display = displayNumber.match(announced.value(0));
    if (display.hasMatch()) {
        // The window shows whole on the virtual display, the tab bar at its bottom included.
        const QString name = QLatin1Char(':') + display.captured(1);
        const QRect screen = xGeometry(name, {QStringLiteral("-root")});
        const QRect window = programWindowOn(name);
        EXPECT_EQ(window.size(), QSize(393, 852)) << "on a screen of " << screen.width() << " x " << screen.height();
        EXPECT_TRUE(screen.contains(window)) << window.y() << " + " << window.height() << " on " << screen.height();
    }

    run.terminate();
    // The per-run scratch and the virtual display are gone.
    EXPECT_TRUE(QDir(home.path()).entryList({QStringLiteral("tavlimo-run-*")}, QDir::AllEntries).isEmpty());
    if (display.hasMatch()) {
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + display.captured(1)));
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, RunAppScript,
                         ::testing::Values(
                             LaunchCase{"NoDisplayNoKeyring", false, AppRun::Keychain::Unreachable, true},
                             LaunchCase{"DisplayButNoKeyring", true, AppRun::Keychain::Unreachable, false},
                             LaunchCase{"Desktop", true, AppRun::Keychain::AsItIs, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavlimo
