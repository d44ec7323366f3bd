// The real program's window follows a browser, as a user sees it: it opens on the connection
// page with the QR code of its address; when a browser it trusts connects (Debian's Chromium
// running the browser client) it switches to the device list, which shows the browser online;
// when the page is closed the browser goes offline and the window returns to the connection
// page. The window is grabbed from the X server the program runs on.
#include "app/core/utils/network_utility.h"
#include "tests/support/app_run.h"
#include "tests/support/browser_driver.h"
#include "tests/support/qr_reader.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>

#include <QCoroTask>

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>

namespace tavlimo {
namespace {

using test::waitUntil;

// A browser identity as the client keeps it in its storage: its id and both key pairs.
struct BrowserIdentity {
    QString deviceId = QStringLiteral("web_e2e0a1b2c3d4e5f6a7b8c9d0");
    QString publicKey, secretKey, signingPublicKey, signingSecretKey;

    BrowserIdentity()
    {
        unsigned char boxPublic[crypto_box_PUBLICKEYBYTES], boxSecret[crypto_box_SECRETKEYBYTES];
        unsigned char signPublic[crypto_sign_PUBLICKEYBYTES], signSecret[crypto_sign_SECRETKEYBYTES];
        crypto_box_keypair(boxPublic, boxSecret);
        crypto_sign_keypair(signPublic, signSecret);
        const auto base64 = [](const unsigned char* bytes, size_t size) {
            return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)).toBase64());
        };
        publicKey = base64(boxPublic, sizeof boxPublic);
        secretKey = base64(boxSecret, sizeof boxSecret);
        signingPublicKey = base64(signPublic, sizeof signPublic);
        signingSecretKey = base64(signSecret, sizeof signSecret);
    }
    QString stored() const
    {
        const QJsonObject keys{{QStringLiteral("publicKey"), publicKey},
                               {QStringLiteral("secretKey"), secretKey},
                               {QStringLiteral("signingPublicKey"), signingPublicKey},
                               {QStringLiteral("signingSecretKey"), signingSecretKey}};
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("keys"), keys}})
                .toJson(QJsonDocument::Compact));
    }
};

class WindowFollowsBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::withTray() || QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs scripts/test-env: the program's window on an X server the test can grab";
        if (const auto reason = test::BrowserDriver::unavailable())
            GTEST_SKIP() << reason->toStdString();
        if (!QCoro::waitFor(NetworkUtility::instance().findBestLocalIp()))
            GTEST_SKIP() << "no local non-loopback IPv4 address here, so the program's server does not start";
        ASSERT_GE(sodium_init(), 0);
        ASSERT_TRUE(home_.isValid());
        test::trustInProgramStore(home_.path(), browser_.deviceId, QStringLiteral("Chrome"), QStringLiteral("web"),
                                  browser_.publicKey, browser_.signingPublicKey);
        app_ = std::make_unique<test::AppRun>(home_.path());
        const auto port = app_->listeningPort();
        ASSERT_TRUE(port) << app_->output().toStdString();
        port_ = *port;
        ASSERT_TRUE(app_->waitFor(QStringLiteral("start UI"))) << app_->output().toStdString();
    }

    // The program's main window: the 393 × 852 top-level window titled "Tavlimo".
    WId programWindow() const
    {
        QProcess tree;
        tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        tree.waitForFinished(10000);
        static const QRegularExpression line(QStringLiteral("(0x[0-9a-f]+) \"Tavlimo\":.* 393x852\\+"));
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(tree.readAllStandardOutput()));
        return match.hasMatch() ? WId(match.captured(1).toULongLong(nullptr, 16)) : 0;
    }
    QImage grab(const QString& name)
    {
        const WId window = programWindow();
        EXPECT_NE(window, 0u) << "the program's window is not on the X server";
        const QImage image = window ? QGuiApplication::primaryScreen()->grabWindow(window).toImage() : QImage();
        if (!image.isNull())
            image.save(shots() + name + QStringLiteral(".png"));
        return image;
    }
    QString qrIn(const QImage& image, const QString& name)
    {
        return image.isNull() ? QString() : test::readQrCode(image, shots() + name + QStringLiteral("-qr.png"));
    }
    // The pale green of an "Online" badge's fill: the system green at alpha 26 over white.
    static int onlineBadgePixels(const QImage& image)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (qAbs(pixel.red() - 234) <= 4 && qAbs(pixel.green() - 249) <= 4 && qAbs(pixel.blue() - 238) <= 4)
                    ++count;
            }
        return count;
    }
    static QString shots()
    {
        const QString dir = QStringLiteral(TAVLIMO_BINARY_DIR "/screenshots/");
        QDir().mkpath(dir);
        return dir;
    }

    QTemporaryDir home_;
    BrowserIdentity browser_;
    std::unique_ptr<test::AppRun> app_;
    int port_ = 0;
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
                               {QStringLiteral("http://127.0.0.1:%1/").arg(port_), browser_.stored()});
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
