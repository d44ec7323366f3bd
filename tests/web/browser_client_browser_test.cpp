// The browser client in Debian's Chromium against the real LAN server on 127.0.0.1: the page
// loads from the server, pairs with the code the server's verification dialog shows, chats in
// encrypted envelopes both ways, after a reload returns through the trust challenge, and moves
// files both ways.

#include "app/core/models/message_model.h"
#include "tests/support/browser_driver.h"
#include "tests/support/file_content.h"
#include "tests/support/log_capture.h"
#include "tests/support/messaging_node.h"
#include "tests/support/transfer_commands.h"
#include "tests/support/wait_until.h"

#include <QCryptographicHash>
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
const QString kFilesScript = QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/web/drive_browser_files.mjs");
const QString kUploadEndingsScript = QStringLiteral(TAVLIMO_SOURCE_DIR "/tests/web/drive_browser_upload_endings.mjs");

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The received file of that name under receive_files/<transfer>/, empty when there is none.
QString receivedFile(const test::MessagingNode& node, const QString& name)
{
    return test::fileNamedBelow(node.root + QStringLiteral("/receive_files"), name);
}

// The driver's page asks for the code ("STATE code") and is given the one the node shows.
void typeTheShownCode(test::BrowserDriver& driver, test::MessagingNode& node)
{
    ASSERT_EQ(driver.nextLine(), QStringLiteral("STATE code")) << driver.diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return node.shownCode().size() == 6; }));
    driver.send(QStringLiteral("CODE ") + node.shownCode());
}

// Pairs by code, then takes the page's "CONNECTED <device id>".
void pairAndConnect(test::BrowserDriver& driver, test::MessagingNode& node, QString& browserId)
{
    ASSERT_NO_FATAL_FAILURE(typeTheShownCode(driver, node));
    const QString connected = driver.nextLine();
    ASSERT_TRUE(connected.startsWith(QStringLiteral("CONNECTED web_"))) << connected.toStdString()
                                                                          << driver.diagnostics().toStdString();
    browserId = connected.section(u' ', 1);
}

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
    ASSERT_NO_FATAL_FAILURE(typeTheShownCode(driver, node));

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

// The application offers a large file and one whose name needs escaping, and the page downloads
// both through the browser's own download; the page sends a large file through the picker and
// two small ones by drag-and-drop, which land under receive_files intact; a cancel mid-upload
// shows cancelled on the page and in the application's chat, and leaves no partial file.
TEST(BrowserClient, MovesFilesBothWaysAndCancelsAnUploadOnBothSides)
{
    if (const auto reason = test::BrowserDriver::unavailable())
        GTEST_SKIP() << reason->toStdString();
    test::LogCapture logs;
    test::MessagingNode node(test::findFreePortBlock(10));
    ASSERT_TRUE(node.start());
    screenshotDir();

    test::BrowserDriver driver(kFilesScript, {node.httpUrl()});
    QString browserId;
    ASSERT_NO_FATAL_FAILURE(pairAndConnect(driver, node, browserId));

    const std::vector<std::pair<QString, QByteArray>> offers = {
        {QStringLiteral("holiday film.bin"), test::randomBytes(30 * 1024 * 1024)},
        {QStringLiteral("a #1?.txt"), QByteArray("a name with a hash, a question mark and a space\n")},
    };
    for (const auto& [name, bytes] : offers)
        QCoro::waitFor(node.files->sendFile(test::writeFile(node.root + QStringLiteral("/outbox/") + name, bytes), browserId));
    driver.send(QStringLiteral("OFFERED %1").arg(offers.size()));
    for (const auto& [name, bytes] : offers)
        EXPECT_EQ(driver.nextLine(120000), QStringLiteral("DOWNLOADED\t%1\t%2").arg(name, sha256(bytes)))
            << driver.diagnostics().toStdString();
    // The page told the application that it took both; the offers' messages stay completed.
    EXPECT_TRUE(waitUntil([&] { return logs.count(QStringLiteral("收到文件接收完成消息: transferId=")) == 2; }));
    for (const MessageModel& message : node.store->getMessagesForDevice(browserId))
        EXPECT_EQ(message.file()->status(), FileMessageStatus::completed) << message.file()->name().toStdString();

    const QByteArray large = test::randomBytes(50 * 1024 * 1024);
    driver.send(QStringLiteral("PICK\t") + test::writeFile(node.root + QStringLiteral("/pick/upload fifty.bin"), large));
    const QString picked = driver.nextLine(180000);
    ASSERT_TRUE(picked.startsWith(QStringLiteral("PICKED\t"))) << picked.toStdString() << driver.diagnostics().toStdString();
    const QString pickedId = picked.section(u'\t', 1);
    const QString landed = node.root + QStringLiteral("/receive_files/") + pickedId + QStringLiteral("/upload fifty.bin");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(landed).size() == large.size(); }));
    EXPECT_EQ(sha256(test::fileContent(landed)), sha256(large));
    const auto message = node.store->getMessageByTransferId(pickedId);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->senderId(), browserId);
    EXPECT_EQ(message->file()->status(), FileMessageStatus::completed);

    driver.send(QStringLiteral("DROP"));
    for (int i = 0; i < 2; ++i) {
        const QStringList dropped = driver.nextLine().split(u'\t');
        ASSERT_EQ(dropped.size(), 3) << dropped.join(u' ').toStdString() << driver.diagnostics().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !receivedFile(node, dropped[1]).isEmpty(); })) << dropped[1].toStdString();
        EXPECT_EQ(sha256(test::fileContent(receivedFile(node, dropped[1]))), dropped[2]);
    }

    driver.send(QStringLiteral("CANCEL\t") + test::writeFile(node.root + QStringLiteral("/pick/cancel me.bin"),
                                                        test::randomBytes(96 * 1024 * 1024)));
    const QString cancelled = driver.nextLine(180000);
    ASSERT_TRUE(cancelled.startsWith(QStringLiteral("CANCELLED\t"))) << cancelled.toStdString()
                                                                      << driver.diagnostics().toStdString();
    const QString cancelledId = cancelled.section(u'\t', 1);
    EXPECT_TRUE(waitUntil([&] {
        const auto stored = node.store->getMessageByTransferId(cancelledId);
        return stored && stored->file()->status() == FileMessageStatus::cancelled;
    }));
    EXPECT_TRUE(waitUntil([&] { return !node.files->transfers().getJobByKey(cancelledId); }));
    EXPECT_FALSE(QFileInfo::exists(node.files->receiving().transfersDirectory() + u'/' + cancelledId))
        << "no partial file is left";
    EXPECT_TRUE(receivedFile(node, QStringLiteral("cancel me.bin")).isEmpty());

    driver.send(QStringLiteral("END"));
    EXPECT_EQ(driver.nextLine(), QStringLiteral("DONE")) << driver.diagnostics().toStdString();
    for (const char* shot : {"browser_upload_during.png", "browser_upload_after.png", "browser_upload_cancelled.png"})
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral(TAVLIMO_BINARY_DIR "/screenshots/") + QLatin1String(shot))) << shot;
}

// Uploads the application ends: a cancel in the application's chat shows on the page as cancelled
// by the device; a connection cut mid-upload fails the upload on the page and never lets either
// side call it completed. Neither leaves a received file.
TEST(BrowserClient, AnUploadTheDeviceCancelsOrCutsOffEndsCancelledOrFailed)
{
    if (const auto reason = test::BrowserDriver::unavailable())
        GTEST_SKIP() << reason->toStdString();
    test::MessagingNode node(test::findFreePortBlock(10));
    ASSERT_TRUE(node.start());
    screenshotDir();

    test::BrowserDriver driver(kUploadEndingsScript, {node.httpUrl()});
    QString browserId;
    ASSERT_NO_FATAL_FAILURE(pairAndConnect(driver, node, browserId));

    struct Ending {
        const char* name;
        std::function<void(const QString& transferId)> end;
        QString state;
        QString reason;
        QString shown;
        // A cancel takes the receive and its partial file at once; a cut-off receive waits for
        // its inactivity time-out.
        bool goneAtOnce;
    };
    const std::vector<Ending> endings = {
        {"stopped in the chat.bin",
         [&](const QString& id) { test::cancelLikeTheChatScreen(node, id, browserId); },
         QStringLiteral("cancelled"), QStringLiteral("uploadCancelledByDevice"),
         QStringLiteral("Cancelled on the device"), true},
        {"cut off.bin", [&](const QString&) { node.server->disConnectionByDeviceId(browserId); },
         QStringLiteral("failed"), QStringLiteral("uploadConnectionLost"),
         QStringLiteral("Failed: the connection to the device was lost"), false},
    };
    for (const Ending& ending : endings) {
        const QString path = test::writeFile(node.root + QStringLiteral("/pick/") + QString::fromUtf8(ending.name),
                                       test::randomBytes(96 * 1024 * 1024));
        driver.send(QStringLiteral("PICK\t") + path);
        const QString sending = driver.nextLine(120000);
        ASSERT_TRUE(sending.startsWith(QStringLiteral("SENDING\t"))) << sending.toStdString()
                                                                      << driver.diagnostics().toStdString();
        const QString transferId = sending.section(u'\t', 1);
        ending.end(transferId);
        EXPECT_EQ(driver.nextLine(120000),
                  QStringList({QStringLiteral("ENDED"), transferId, ending.state, ending.reason, ending.shown}).join(u'\t'))
            << ending.name << driver.diagnostics().toStdString();
        const auto message = node.store->getMessageByTransferId(transferId);
        ASSERT_TRUE(message) << ending.name;
        EXPECT_NE(message->file()->status(), FileMessageStatus::completed) << ending.name;
        EXPECT_TRUE(receivedFile(node, QString::fromUtf8(ending.name)).isEmpty()) << ending.name;
        if (ending.goneAtOnce) {
            EXPECT_EQ(message->file()->status(), FileMessageStatus::cancelled);
            EXPECT_TRUE(waitUntil([&] { return !node.files->transfers().getJobByKey(transferId); }));
            EXPECT_FALSE(QFileInfo::exists(node.files->receiving().transfersDirectory() + u'/' + transferId));
        }
    }

    driver.send(QStringLiteral("END"));
    EXPECT_EQ(driver.nextLine(), QStringLiteral("DONE")) << driver.diagnostics().toStdString();
}
