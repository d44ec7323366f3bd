// The real program's window follows a browser, as a user sees it: it opens on the connection
// page with the QR code of its address; when a browser it trusts connects (Debian's Chromium
// running the browser client) it switches to the device list, which shows the browser online;
// when the page is closed the browser goes offline and the window returns to the connection
// page. The window is grabbed from the X server the program runs on.
#include "tests/support/browser_driver.h"
#include "tests/support/program_window.h"
#include "tests/support/qr_reader.h"
#include "tests/support/trusted_browser_program_fixture.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

using test::waitUntil;

class WindowFollowsBrowserTest : public test::TrustedBrowserProgramFixture {
protected:
    QString qrIn(const QImage& image, const QString& name)
    {
        return image.isNull() ? QString()
                              : test::readQrCode(image, test::ProgramWindow::shots() + name + QStringLiteral("-qr.png"));
    }
    // The pale green of an "Online" badge's fill: the system green at alpha 26 over white.
    static int onlineBadgePixels(const QImage& image) { return test::ProgramWindow::pixelsOf(image, QColor(234, 249, 238)); }
};

TEST_F(WindowFollowsBrowserTest, TheWindowSwitchesToTheDeviceListWhenTheBrowserConnectsAndBackWhenItLeaves)
{
    const QString address = QStringLiteral(":%1").arg(port_);
    QString shown;
    ASSERT_TRUE(waitUntil([&] { return (shown = qrIn(grab(QStringLiteral("e2e-connection-page")),
                                                     QStringLiteral("e2e-connection-page"))).endsWith(address); }))
        << "the window opens on the connection page with the QR code of the server: " << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("http://"))) << shown.toStdString();

    test::BrowserDriver driver(QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/host/drive_trusted_browser.mjs"),
                               {pageAddress(), browser_.stored()});
    ASSERT_EQ(driver.nextLine(), QStringLiteral("CONNECTED")) << driver.diagnostics().toStdString()
                                                               << app_->output().toStdString();
    ASSERT_TRUE(app_->waitFor(QStringLiteral("在连接页面检测到新设备，切换到设备列表页面"))) << app_->output().toStdString();
    QImage list;
    EXPECT_TRUE(waitUntil([&] {
        list = grab(QStringLiteral("e2e-device-list"));
        return onlineBadgePixels(list) > 150 && qrIn(list, QStringLiteral("e2e-device-list")).isEmpty();
    })) << "the device list shows the browser online, and no QR code";

    driver.send(QStringLiteral("CLOSE"));
    ASSERT_EQ(driver.nextLine(), QStringLiteral("CLOSED")) << driver.diagnostics().toStdString();
    ASSERT_TRUE(app_->waitFor(QStringLiteral("Device offline: ") + browser_.deviceId)) << app_->output().toStdString();
    EXPECT_TRUE(app_->waitFor(QStringLiteral("所有设备已断开，切换到连接页面"))) << app_->output().toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return qrIn(grab(QStringLiteral("e2e-back-to-connection")), QStringLiteral("e2e-back-to-connection"))
            .endsWith(address);
    })) << "with the last device gone the window is back on the connection page";
}

} // namespace
} // namespace tavlimo
