// The browser client in Debian's Chromium against the real LAN server on 127.0.0.1: the page
// loads from the server, pairs with the code the server's verification dialog shows, chats in
// encrypted envelopes both ways, and after a reload returns through the trust challenge.

#include "app/core/models/message_model.h"
#include "tests/support/browser_driver.h"
#include "tests/support/messaging_node.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tavlimo;
using test::waitUntil;

namespace {

QString screenshotDir()
{
    const QString dir = QStringLiteral(TAVLIMO_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    qputenv("SCREENSHOT_DIR", dir.toUtf8());
    return dir;
}

const QString kEdgesScript = QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/web/drive_browser_client_edges.mjs");

} // namespace

TEST(BrowserClient, PairsChatsAndReturnsWithoutACode)
{
    if (const auto reason = test::BrowserDriver::unavailable())
        GTEST_SKIP() << reason->toStdString();

    test::MessagingNode node(test::findFreePortBlock(10));
    ASSERT_TRUE(node.start());
    const QString screenshot = QStringLiteral(TAVLIMO_BINARY_DIR "/screenshots/browser_client.png");
    QDir().mkpath(QFileInfo(screenshot).path());
    const QString text = QStringLiteral("hello from the browser ✓");

    test::BrowserDriver driver(QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/web/drive_browser_client.mjs"),
                               {node.httpUrl(), screenshot, text});
    ASSERT_EQ(driver.nextLine(), QStringLiteral("STATE code")) << driver.diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return node.shownCode().size() == 6; }));
    driver.send(QStringLiteral("CODE ") + node.shownCode());

    const QString sent = driver.nextLine();
    ASSERT_TRUE(sent.startsWith(QStringLiteral("SENT web_"))) << sent.toStdString() << driver.diagnostics().toStdString();
    const QString browserId = sent.mid(5);
    ASSERT_TRUE(waitUntil([&] { return !node.store->getMessagesForDevice(browserId).isEmpty(); }));
    const MessageModel received = node.store->getMessagesForDevice(browserId).first();
    EXPECT_EQ(received.content(), text);
    EXPECT_EQ(received.senderId(), browserId);
    EXPECT_EQ(received.receiverId(), node.deviceId());
    EXPECT_EQ(node.store->getMessagesForDevice(browserId).size(), 1) << "the text arrived once";

    const QString reply = QStringLiteral("reply from the app");
    ASSERT_TRUE(node.sendText(browserId, reply));
    driver.send(QStringLiteral("REPLY ") + reply);
    ASSERT_EQ(driver.nextLine(), QStringLiteral("GOT_REPLY")) << driver.diagnostics().toStdString();

    // A file offered the way the browser downloads offer it: a token-bound link to the send folder.
    const QString transferId = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString fileName = QStringLiteral("notes.txt");
    const QByteArray bytes(70000, 'x');
    {
        QFile file(node.folder.path() + QStringLiteral("/send_files/") + transferId + u'/' + fileName);
        QDir().mkpath(QFileInfo(file).path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const QString token = node.tokens->generateToken(transferId, browserId, bytes.size(), QStringLiteral("127.0.0.1"));
    const QString url = QStringLiteral("/files/%1/%2/%3?token=%4").arg(browserId, transferId, fileName, token);
    ASSERT_TRUE(node.server->sendToDevice(browserId, Json{{"type", "web_file_send"}, {"protocolVersion", "1.0"},
                                                          {"transferId", json::toStd(transferId)},
                                                          {"senderId", json::toStd(node.deviceId())},
                                                          {"receiverId", json::toStd(browserId)},
                                                          {"fileName", json::toStd(fileName)}, {"fileSize", bytes.size()},
                                                          {"url", json::toStd(url)}, {"securityLevel", "token_protected"},
                                                          {"downloadToken", json::toStd(token)}}));
    driver.send(QStringLiteral("OFFER ") + fileName);
    EXPECT_EQ(driver.nextLine(), QStringLiteral("DOWNLOADED %1").arg(bytes.size())) << driver.diagnostics().toStdString();

    ASSERT_EQ(driver.nextLine(), QStringLiteral("RETURNED")) << driver.diagnostics().toStdString();
    EXPECT_TRUE(node.trustedDevices->isTrusted(browserId));
    ASSERT_EQ(driver.nextLine(), QStringLiteral("DONE")) << driver.diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([&] { return node.store->getMessagesForDevice(browserId).size() == 3; }));
    EXPECT_TRUE(QFileInfo::exists(screenshot));
}

// In German at phone widths, a second tab that takes the device over, the Reconnect that takes
// it back without either tab retrying on its own, and keys the device does not know.
TEST(BrowserClient, SpeaksTheBrowsersLanguageFitsAPhoneAndNeverPingPongsBetweenTabs)
{
    if (const auto reason = test::BrowserDriver::unavailable())
        GTEST_SKIP() << reason->toStdString();
    test::MessagingNode node(test::findFreePortBlock(10));
    ASSERT_TRUE(node.start());
    screenshotDir();

    test::BrowserDriver driver(kEdgesScript, {node.httpUrl(), QStringLiteral("pair")});
    ASSERT_EQ(driver.nextLine(), QStringLiteral("LAYOUT")) << driver.diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return node.shownCode().size() == 6; }));
    driver.send(QStringLiteral("CODE ") + node.shownCode());
    EXPECT_EQ(driver.nextLine(), QStringLiteral("REPLACED")) << driver.diagnostics().toStdString();
    EXPECT_EQ(driver.nextLine(), QStringLiteral("RECONNECTED")) << driver.diagnostics().toStdString();
    EXPECT_EQ(driver.nextLine(), QStringLiteral("FRESH")) << driver.diagnostics().toStdString();
}

// A device whose keychain cannot be read: the page says that the device cannot encrypt, offers
// Reconnect, and never claims an encrypted connection.
TEST(BrowserClient, ShowsThatTheDeviceCannotEncrypt)
{
    if (const auto reason = test::BrowserDriver::unavailable())
        GTEST_SKIP() << reason->toStdString();
    test::MessagingNode node(test::findFreePortBlock(10), Clock::system(),
                             [](MemorySecureStore& keychain) { keychain.unavailable = true; });
    ASSERT_TRUE(node.start());
    screenshotDir();

    test::BrowserDriver driver(kEdgesScript, {node.httpUrl(), QStringLiteral("unavailable")});
    EXPECT_EQ(driver.nextLine(), QStringLiteral("UNAVAILABLE")) << driver.diagnostics().toStdString();
    EXPECT_EQ(node.shownCode(), QString()) << "no code road without keys";
}
