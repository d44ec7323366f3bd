// Files sent from this device to a browser over the real server on 127.0.0.1: the file service
// hands a browser's send to the browser downloads, which copy the file into its send folder,
// offer it in a "web_file_send" whose link the download route serves, and wind up every send that
// cannot go on (cancelled or failed copy, an offer nobody took) without leaving it half done.

#include "app/core/services/file_service/web_transfer_manager.h"
#include "app/core/utils/async.h"
#include "tests/app/core/services/web_server/server_test_support.h"
#include "tests/support/envelope_client.h"
#include "tests/support/log_capture.h"
#include "tests/support/messaging_node.h"
#include "tests/support/wait_for_failure.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

using namespace tavlimo;
using test::EnvelopeClient;
using test::waitUntil;

namespace {

// Gives each test its own running node and one connected browser client. The node must be started
// first, because the browser connects to its server.
struct BrowserDownloads : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(node.start());
        ASSERT_TRUE(browser.connect());
    }

    // The file is closed when `file` goes out of scope, so the bytes are flushed before the caller
    // gets the path. The outbox lies apart from the send folder, which lets a test tell the source
    // from its copy.
    QString writeSource(const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(node.root + QStringLiteral("/outbox"));
        const QString path = node.root + QStringLiteral("/outbox/") + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Sends through the file service, as the chat screen does; the error text when it raised.
    std::optional<QString> send(const QString& path)
    {
        // Waits until the send has ended either way. A null pointer means it finished without
        // raising, which also covers a cancelled send, so callers must look at the message status
        // to tell the two apart.
        const std::exception_ptr failure = test::waitForFailure(node.files->sendFile(path, browser.deviceId));
        if (!failure)
            return std::nullopt;
        return describeException(failure);
    }

    MessageModel onlyMessage() const
    {
        const auto messages = node.store->getMessagesForDevice(browser.deviceId);
        EXPECT_EQ(messages.size(), 1);
        return messages.last();
    }

    // Spells out the expected layout, one folder per transfer id, instead of asking the manager,
    // so a change of layout shows up as a failure.
    QString sendFolder(const QString& transferId) const
    {
        return node.root + QStringLiteral("/send_files/") + transferId;
    }

    // Declared before `browser`, which is built from it; members are destroyed in reverse order,
    // so the client goes first.
    test::MessagingNode node{test::findFreePortBlock(10)};
    EnvelopeClient browser{node, QStringLiteral("web_4f1e2d3c4b5a69788796a5b4"), QStringLiteral("Chrome"), true};
};

TEST_F(BrowserDownloads, OffersTheCopyThroughATokenLinkThatDownloadsAnyName)
{
    // Starts before the first send, so a token logged at any stage of preparing, offering or
    // downloading is caught.
    test::LogCapture logs;
    // Characters with a meaning of their own in a URL ("#", "?", "%", "&"), spaces and non-ASCII
    // letters, with one plain name for comparison.
    const QStringList names = {QStringLiteral("a #1?.txt"), QStringLiteral("100% sure & done.txt"),
                               QStringLiteral("über straße.pdf"), QStringLiteral("plain.bin")};
    for (int i = 0; i < names.size(); ++i) {
        // Size and fill byte differ per round, so serving the copy of an earlier round would fail
        // the body comparison.
        const QByteArray bytes = QByteArray(3 * 1024 * 1024 + i, char('a' + i));
        ASSERT_EQ(send(writeSource(names[i], bytes)), std::nullopt) << names[i].toStdString();
        // Earlier offers stay recorded in the client, hence the count of i + 1 and the use of the
        // last one.
        ASSERT_TRUE(browser.waitForOpened(QStringLiteral("web_file_send"), i + 1));
        const Json offer = browser.opened(QStringLiteral("web_file_send")).back();

        const QString transferId = *json::stringField(offer, "transferId");
        const QString token = *json::stringField(offer, "downloadToken");
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(transferId).hasMatch());
        EXPECT_EQ(json::stringField(offer, "protocolVersion"), QStringLiteral("1.0"));
        EXPECT_EQ(json::stringField(offer, "senderId"), node.deviceId());
        EXPECT_EQ(json::stringField(offer, "receiverId"), browser.deviceId);
        EXPECT_EQ(json::stringField(offer, "fileName"), names[i]);
        EXPECT_EQ(offer["fileSize"], bytes.size());
        EXPECT_EQ(json::stringField(offer, "securityLevel"), QStringLiteral("token_protected"));
        const QString url = *json::stringField(offer, "url");
        EXPECT_TRUE(url.endsWith(QStringLiteral("?token=") + token)) << url.toStdString();
        // A raw "#" would start a fragment, which an HTTP client does not send. For "a #1?.txt"
        // the raw "#" would stand before the first "?", so this section would show it.
        EXPECT_FALSE(url.section(u'?', 0, 0).contains(u'#')) << "every segment is percent-encoded";

        const auto download = test::get(node.port(), url.toUtf8());
        EXPECT_EQ(download.status, 200) << names[i].toStdString();
        EXPECT_EQ(download.body, bytes) << names[i].toStdString();
        EXPECT_FALSE(logs.mentions(token)) << "the token never reaches the log";

        const auto message = node.store->getMessageByTransferId(transferId);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->file()->status(), FileMessageStatus::completed);
        // The message has to point at the copy and not at the file in the outbox, since the copy
        // is what the link serves.
        EXPECT_EQ(message->file()->path(), sendFolder(transferId) + u'/' + names[i]);
        EXPECT_EQ(message->file()->prepareProgress(), 1.0);
        EXPECT_FALSE(node.files->browserDownloads().isPreparing(transferId));
    }
}

TEST_F(BrowserDownloads, AnEmptyFileIsOfferedWithoutProgressUpdates)
{
    int progressUpdates = 0;
    QObject::connect(node.store.get(), &MessageStoreService::stream, [&](const MessageModel& message) {
        const auto prepare = message.file() ? message.file()->prepareProgress() : std::nullopt;
        // Counts only values strictly between 0 and 1; the start and end values are allowed for an
        // empty file.
        progressUpdates += prepare && *prepare > 0 && *prepare < 1 ? 1 : 0;
    });
    ASSERT_EQ(send(writeSource(QStringLiteral("empty.txt"), {})), std::nullopt);
    ASSERT_TRUE(browser.waitForOpened(QStringLiteral("web_file_send")));
    const Json offer = browser.opened(QStringLiteral("web_file_send")).back();
    EXPECT_EQ(offer["fileSize"], 0);
    EXPECT_EQ(progressUpdates, 0);
    const auto download = test::get(node.port(), json::stringField(offer, "url")->toUtf8());
    EXPECT_EQ(download.status, 200);
    EXPECT_TRUE(download.body.isEmpty());
}

TEST_F(BrowserDownloads, ACancelDuringTheCopyLeavesNoSendFolderAndACancelledMessage)
{
    // Cancelling an id that is not being prepared must do nothing, and in particular must not
    // disturb the send that follows.
    node.files->browserDownloads().cancelPreparing(QStringLiteral("0123456789abcdef0123456789abcdef"));
    QString cancelled;
    QObject::connect(node.store.get(), &MessageStoreService::stream, [&](const MessageModel& message) {
        const auto prepare = message.file() ? message.file()->prepareProgress() : std::nullopt;
        if (cancelled.isEmpty() && prepare && *prepare > 0) {
            // Stored before the cancel call, so a message update sent from inside that call finds
            // `cancelled` set and does not cancel a second time.
            cancelled = message.file()->transferId();
            node.files->browserDownloads().cancelPreparing(cancelled);
        }
    });
    // Large enough for a progress update to arrive while part of the file is still uncopied. The
    // cancel is not reported as an error.
    EXPECT_EQ(send(writeSource(QStringLiteral("big.bin"), QByteArray(8 * 1024 * 1024, 'x'))), std::nullopt);
    ASSERT_FALSE(cancelled.isEmpty());
    EXPECT_EQ(onlyMessage().file()->status(), FileMessageStatus::cancelled);
    EXPECT_LT(*onlyMessage().file()->prepareProgress(), 1.0) << "the copy stopped at its next read";
    EXPECT_FALSE(QFileInfo::exists(sendFolder(cancelled)));
    EXPECT_FALSE(node.files->browserDownloads().isPreparing(cancelled));
    // Lets pending events run first; otherwise an offer still on its way would be missed and the
    // check would pass too early.
    test::drainEvents();
    EXPECT_TRUE(browser.opened(QStringLiteral("web_file_send")).empty());
}

TEST_F(BrowserDownloads, AFailedCopyFailsTheSendAndRemovesThePartialCopy)
{
    const QString source = writeSource(QStringLiteral("large.bin"), QByteArray(2 * 1024 * 1024, 'y'));
    // Grown to 3 MiB before the limit is set, as the limit holds for the whole process and would
    // stop this resize too. The copy can then write 2 MiB and must fail in the last one.
    QFile grow(source);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    ASSERT_TRUE(grow.resize(3 * 1024 * 1024)) << "a sparse tail needs no write";
    grow.close();
    // Writes past 2 MiB fail (EFBIG) in this process for the length of the test.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the oversized write return an error
    // that the copy can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again, so
    // lowering that one would affect later tests.
    limited.rlim_cur = 2 * 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Runs on each way out, including a failed ASSERT. The limit is lifted before the old signal
    // handling returns, so no write meets both the low limit and the default action.
    const auto restore = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    });

    const auto error = send(source);
    ASSERT_TRUE(error);
    const MessageModel message = onlyMessage();
    EXPECT_EQ(message.file()->status(), FileMessageStatus::failed);
    EXPECT_FALSE(node.files->browserDownloads().isPreparing(message.file()->transferId()));
    EXPECT_FALSE(QFileInfo::exists(sendFolder(message.file()->transferId())));
    EXPECT_TRUE(browser.opened(QStringLiteral("web_file_send")).empty());
}

TEST_F(BrowserDownloads, AnOfferNoConnectionTookFailsTheMessage)
{
    browser.socket().socket.close();
    // The server learns of the closed socket only through its event loop; sending earlier could
    // still find the connection listed.
    ASSERT_TRUE(waitUntil([&] { return node.server->connectionManager().allConnections().isEmpty(); }));
    const auto error = send(writeSource(QStringLiteral("notes.txt"), QByteArray("for nobody")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(QStringLiteral("Failed to send file info to ") + browser.deviceId))
        << error->toStdString();
    const MessageModel message = onlyMessage();
    EXPECT_EQ(message.file()->status(), FileMessageStatus::failed);
    EXPECT_TRUE(QFileInfo::exists(message.file()->path())) << "the copy stays for a later download";
}

TEST_F(BrowserDownloads, AMissingSourceFailsBeforeAnythingIsMade)
{
    const auto error = send(node.root + QStringLiteral("/outbox/none.txt"));
    ASSERT_TRUE(error);
    // The text says that the file does not exist. No message may be stored either, so the check of
    // the source has to come before the chat entry is created.
    EXPECT_TRUE(error->startsWith(QStringLiteral("文件不存在"))) << error->toStdString();
    EXPECT_TRUE(node.store->getMessagesForDevice(browser.deviceId).isEmpty());
}

} // namespace
