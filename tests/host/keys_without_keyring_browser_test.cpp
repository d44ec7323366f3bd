// The real program started twice in one home, each time on a session bus that has no Secret
// Service (a desktop without GNOME or KDE): the first start keeps its new device keys in a
// private file of its own and says so in one line, the second loads them from there, so a
// browser paired before the restart finds the keys it pinned and comes back without a code.

#include "tests/support/app_run.h"
#include "tests/support/browser_driver.h"
#include "tests/support/browser_identity.h"
#include "tests/support/file_content.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sodium.h>

namespace tavlimo {
namespace {

TEST(KeysWithoutKeyring, ABrowserPairedBeforeARestartReturnsWithoutACode)
{
    if (const auto reason = test::whyTheServerCannotStartHere())
        GTEST_SKIP() << *reason;
    if (const auto reason = test::BrowserDriver::unavailable())
        GTEST_SKIP() << reason->toStdString();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        GTEST_SKIP() << "dbus-run-session is missing (scripts/install-deps installs it)";
    ASSERT_GE(sodium_init(), 0);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const test::BrowserIdentity browser;
    test::trustInProgramStore(home.path(), browser.deviceId, QStringLiteral("Chrome"), QStringLiteral("web"),
                              browser.publicKey, browser.signingPublicKey);
    test::AppRun::OwnSession withoutKeyring;
    withoutKeyring.keyring = false;
    const QString keyFolder = home.filePath(QStringLiteral("data/Tavlimo/device_keys"));
    const QString keyFile = keyFolder + QStringLiteral("/tweetnacl_crypto_keys");
    const QString said = QStringLiteral("密钥保存在仅本用户可读的文件中（没有可用的 Secret Service 系统钥匙环）: ") + keyFile;

    auto first = std::make_unique<test::AppRun>(home.path(), withoutKeyring);
    const auto port = first->listeningPort();
    ASSERT_TRUE(port) << first->output().toStdString();
    test::BrowserDriver driver(QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/host/drive_restarted_program_browser.mjs"),
                               {QStringLiteral("http://127.0.0.1:%1/").arg(*port), browser.stored()});
    const QString paired = driver.nextLine();
    ASSERT_TRUE(paired.startsWith(QStringLiteral("CONNECTED {\"tavlimo.serverKeys.")))
        << paired.toStdString() << driver.diagnostics().toStdString() << first->output().toStdString();
    EXPECT_TRUE(first->output().contains(QStringLiteral("密钥已保存到本地"))) << first->output().toStdString();
    EXPECT_EQ(first->output().count(said), 1) << first->output().toStdString();
    EXPECT_EQ(test::modeOf(keyFolder), mode_t(0700));
    EXPECT_EQ(test::modeOf(keyFile), mode_t(0600));

    first->terminate();
    first.reset();
    EXPECT_TRUE(driver.nextLine().startsWith(QStringLiteral("LEFT "))) << driver.diagnostics().toStdString();

    test::AppRun second(home.path(), withoutKeyring);
    EXPECT_EQ(second.listeningPort(), port) << second.output().toStdString();
    // The page pins the keys at its first admission and refuses other ones: back in with the
    // same pin means the program showed the same keys.
    EXPECT_EQ(driver.nextLine(150000), paired) << driver.diagnostics().toStdString() << second.output().toStdString();
    EXPECT_TRUE(second.output().contains(QStringLiteral("已加载现有密钥"))) << second.output().toStdString();
    EXPECT_FALSE(second.output().contains(QStringLiteral("生成 Curve25519 / Ed25519 密钥对...")));
    EXPECT_EQ(second.output().count(said), 1);
    driver.send(QStringLiteral("CLOSE"));
}

} // namespace
} // namespace tavlimo
