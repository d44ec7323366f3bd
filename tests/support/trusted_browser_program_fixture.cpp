/*
 * Starts the real program against a temporary home in which a browser is already trusted, then
 * lets tests grab its window and open its page. SetUp skips where the machine lacks a need and
 * fails where the program doesn't come up; port_ is known only after it has run.
 */
#include "tests/support/trusted_browser_program_fixture.h"

#include "app/core/utils/network_utility.h"
#include "tests/support/browser_driver.h"

#include <QGuiApplication>

#include <QCoroTask>

#include <sodium.h>

namespace tavlimo::test {

void TrustedBrowserProgramFixture::SetUp()
{
    if (!withTray() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs scripts/test-env: the program's window on an X server the test can grab";
    if (const auto reason = BrowserDriver::unavailable())
        GTEST_SKIP() << reason->toStdString();
    if (!QCoro::waitFor(NetworkUtility::instance().findBestLocalIp()))
        GTEST_SKIP() << "no local non-loopback IPv4 address here, so the program's server does not start";
    // sodium_init returns 1 when it has already been initialised, so only a negative value is a
    // failure.
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(home_.isValid());
    // Must come before the program starts, so that the browser is in the store when the program
    // first reads it.
    trustInProgramStore(home_.path(), browser_.deviceId, QStringLiteral("Chrome"), QStringLiteral("web"),
                        browser_.publicKey, browser_.signingPublicKey);
    app_ = std::make_unique<AppRun>(home_.path());
    const auto port = app_->listeningPort();
    ASSERT_TRUE(port) << app_->output().toStdString();
    port_ = *port;
    ASSERT_TRUE(app_->waitFor(QStringLiteral("start UI"))) << app_->output().toStdString();
}

QImage TrustedBrowserProgramFixture::grab(const QString& name)
{
    // Null until the window is up: callers wait for what they look for in it.
    return window().grab(name);
}

QString TrustedBrowserProgramFixture::pageAddress() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

} // namespace tavlimo::test
