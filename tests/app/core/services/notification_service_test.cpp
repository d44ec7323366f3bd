/*
 * Checks what the notification service puts on the desktop, using an in-memory notifier that keeps
 * visible requests in a map by notification id. The server notice uses id 1, the background
 * transfer 2 and the clipboard notice 3, so showing one again replaces it instead of adding a
 * second. A show first initializes the notifier if that has not yet succeeded. The tests switch
 * the notifier's failure flags between calls to tell apart failures that are logged, that reach
 * the caller and that are tried again later.
 */
#include "app/core/services/notification_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_for_failure.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;

namespace {

// The notifier comes first because the service is built on it. The log capture is built last and
// so starts with the service already in place.
class NotificationServiceTest : public ::testing::Test {
protected:
    MemoryDesktopNotifier notifier;
    NotificationService service{notifier};
    test::LogCapture logs;
};

} // namespace

TEST(NotificationBodies, BackgroundTransferBodyByCount)
{
    EXPECT_EQ(NotificationService::backgroundTransferBody(QStringLiteral("a.pdf"), 1),
              QStringLiteral("File a.pdf is being transferred in the background"));
    // Only a count above 1 switches to the plural text and drops the file name; 0 reads like a
    // single file.
    EXPECT_EQ(NotificationService::backgroundTransferBody(QStringLiteral("a.pdf"), 0),
              QStringLiteral("File a.pdf is being transferred in the background"));
    EXPECT_EQ(NotificationService::backgroundTransferBody(QStringLiteral("a.pdf"), 3),
              QStringLiteral("3 files are being transferred in the background"));
}

TEST_F(NotificationServiceTest, ServerStartedInitializesOnceAndReplacesItself)
{
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("192.168.1.20"), 5151));
    // The second call differs only in its port, so the body checked below shows which of the two
    // requests stayed visible.
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("192.168.1.20"), 5152));
    // Both counts stay at 1 over two shows, because the permission request is part of an
    // initialization that is not repeated after success.
    EXPECT_EQ(notifier.initializations, 1);
    EXPECT_EQ(notifier.permissionRequests, 1);
    ASSERT_EQ(notifier.visible.size(), 1u);
    // The 1 is the notification id, not a position; at() throws when no such id is visible.
    const NotificationRequest& shown = notifier.visible.at(1);
    EXPECT_EQ(shown.title, QStringLiteral("Tavlimo server has started"));
    EXPECT_EQ(shown.body, QStringLiteral("Server address: http://192.168.1.20:5152"));
    EXPECT_EQ(shown.channel.id, QStringLiteral("server_status_channel"));
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Notification permissions request completed")));
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Notification service initialized successfully")));
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Server started notification displayed: 192.168.1.20:5152")));
}

TEST_F(NotificationServiceTest, BackgroundTransferIsReplacedUpdatedAndCancelled)
{
    QCoro::waitFor(service.showBackgroundTransferNotification(QStringLiteral("a.pdf"), 1));
    QCoro::waitFor(service.showBackgroundTransferNotification(QStringLiteral("b.pdf"), 2));
    ASSERT_EQ(notifier.visible.size(), 1u);
    EXPECT_EQ(notifier.visible.at(2).title, QStringLiteral("Please return to the app as soon as possible"));
    EXPECT_EQ(notifier.visible.at(2).body, QStringLiteral("2 files are being transferred in the background"));
    EXPECT_EQ(notifier.visible.at(2).channel.id, QStringLiteral("tavlimo_channel"));

    // The update goes out under the same id 2: its text replaces the body that was built from the
    // file count, and the percentage travels beside it.
    QCoro::waitFor(service.updateBackgroundTransferNotification(QStringLiteral("Sending 3 of 4"), 75));
    ASSERT_EQ(notifier.visible.size(), 1u);
    EXPECT_EQ(notifier.visible.at(2).body, QStringLiteral("Sending 3 of 4"));
    EXPECT_EQ(notifier.visible.at(2).progress, 75);
    EXPECT_TRUE(logs.contains(QStringLiteral("Background transfer notification updated: Sending 3 of 4")));

    QCoro::waitFor(service.cancelBackgroundTransferNotification());
    EXPECT_TRUE(notifier.visible.empty());
    EXPECT_EQ(notifier.cancellations, std::vector<int>{2});
    EXPECT_TRUE(logs.contains(QStringLiteral("Background transfer notification canceled")));
}

TEST_F(NotificationServiceTest, CancelBeforeAnythingWasShownDoesNothing)
{
    // With no initialization nothing can be on screen, so cancelling neither starts one nor passes
    // an id to the notifier.
    QCoro::waitFor(service.cancelBackgroundTransferNotification());
    EXPECT_EQ(notifier.initializations, 0);
    EXPECT_TRUE(notifier.cancellations.empty());
}

TEST_F(NotificationServiceTest, FailedInitializationStillAttemptsTheServerNoticeAndRetriesLater)
{
    notifier.failInitialize = true;
    // A failed initialization is logged and swallowed here, and the show is still handed to the
    // notifier, which accepts it.
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("unknown"), 5151));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Notification service initialization failed: ")));
    EXPECT_FALSE(service.isInitialized());
    EXPECT_EQ(notifier.visible.size(), 1u);

    notifier.failInitialize = false;
    QCoro::waitFor(service.showBackgroundTransferNotification(QStringLiteral("a.pdf"), 1));
    // One failed attempt plus one successful one: the service stays uninitialized after a failure,
    // so the next show tries again.
    EXPECT_EQ(notifier.initializations, 2);
    EXPECT_TRUE(service.isInitialized());
}

TEST_F(NotificationServiceTest, AnAbsentNotificationServerIsOneWarningAndNotificationsComeOnceOneStarts)
{
    // An absent server is treated differently from a failed initialization: it is logged as a
    // warning instead of severe, and nothing is shown.
    notifier.serverAbsent = true;
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("192.168.1.20"), 5151));
    QCoro::waitFor(service.showBackgroundTransferNotification(QStringLiteral("a.pdf"), 1));
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("192.168.1.20"), 5151));
    EXPECT_TRUE(logs.messages(LogLevel::Severe).isEmpty()) << logs.messages().join(u'\n').toStdString();
    // Three shows each look for the server, but the warning is written for the first miss only, so
    // repeated shows do not fill the log.
    EXPECT_EQ(logs.messages(LogLevel::Warning).size(), 1) << logs.messages().join(u'\n').toStdString();
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Notification service unavailable")));
    EXPECT_TRUE(notifier.visible.empty());
    EXPECT_EQ(notifier.initializations, 3) << "looked for again at every show";

    notifier.serverAbsent = false;
    // Nothing has to be reset when the server appears; this show finds it and goes through.
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("192.168.1.20"), 5151));
    EXPECT_TRUE(service.isInitialized());
    EXPECT_EQ(notifier.visible.size(), 1u);
}

TEST_F(NotificationServiceTest, FacilityFailureOfAShowReachesTheCaller)
{
    notifier.failShow = true;
    // waitForThrow() tells whether the coroutine ended in an exception of the given type.
    // Initialization succeeds here, so the exception comes from the show itself.
    EXPECT_TRUE(test::waitForThrow<std::exception>(service.showServerStartedNotification(QStringLiteral("10.0.0.2"), 5151)));
    EXPECT_TRUE(test::waitForThrow<std::exception>(service.updateBackgroundTransferNotification(QStringLiteral("x"), 5)));
    // The success line must be written after the show has succeeded, or a failed show would be
    // logged as displayed.
    EXPECT_FALSE(logs.contains(QStringLiteral("notification displayed")));
}

TEST_F(NotificationServiceTest, RefusedPermissionDoesNotFailInitialization)
{
    // Permission is an optional step: its refusal is logged as a warning and the service still
    // counts as initialized.
    notifier.failPermission = true;
    QCoro::waitFor(service.initialize());
    EXPECT_TRUE(service.isInitialized());
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Failed to request notification permissions: ")));
}

TEST_F(NotificationServiceTest, ClipboardNoticeIsSkippedWithoutAFacilityAndNeverRaises)
{
    notifier.failInitialize = true;
    // Unlike the server notice, this one is dropped when initialization fails. Neither that nor a
    // failed show may raise, so both are checked in turn.
    EXPECT_FALSE(test::waitForThrow<std::exception>(
        service.showClipboardSecurityNotification(QStringLiteral("Phone joined"), QStringLiteral("Clipboard sync"))));
    EXPECT_TRUE(notifier.visible.empty());
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Notification service initialization failed: ")));

    notifier.failInitialize = false;
    // Initialization now succeeds and the show fails, which reaches the second failure path and
    // its own warning.
    notifier.failShow = true;
    EXPECT_FALSE(test::waitForThrow<std::exception>(
        service.showClipboardSecurityNotification(QStringLiteral("Phone joined"), QStringLiteral("Clipboard sync"))));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Clipboard security notification failed: ")));

    notifier.failShow = false;
    QCoro::waitFor(
        service.showClipboardSecurityNotification(QStringLiteral("Phone left"), QStringLiteral("Clipboard sync")));
    // Fatal on purpose, because the lines below read id 3 and at() would throw if it were missing.
    ASSERT_EQ(notifier.visible.count(3), 1u);
    // The first argument of the call is the body and the second the title, the reverse of the
    // order in which they appear on screen.
    EXPECT_EQ(notifier.visible.at(3).title, QStringLiteral("Clipboard sync"));
    EXPECT_EQ(notifier.visible.at(3).body, QStringLiteral("Phone left"));
    EXPECT_FALSE(notifier.visible.at(3).badge);
    EXPECT_EQ(notifier.visible.at(3).channel.id, QStringLiteral("clipboard_security_channel"));
}

TEST_F(NotificationServiceTest, ClickOnlyLogs)
{
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("10.0.0.2"), 5151));
    notifier.click(1);
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("User responded to notification: 1, null")));
    // Clicking writes a log line and does not take the notification down.
    EXPECT_EQ(notifier.visible.size(), 1u);
}
