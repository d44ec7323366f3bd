// The freedesktop notifier against a real notification server (dunst) on the session bus.
// Inside the isolated test environment (TAVLIMO_TEST_ENV=1) the server must be startable;
// elsewhere the test skips when there is no session bus, display or dunst.
#include "app/core/platform/desktop_notifier.h"
#include "app/core/services/notification_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_for_failure.h"
#include "tests/support/wait_until.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tavlimo;
using test::waitUntil;

namespace {

// Used both to ask whether a server owns the name and as the destination of the calls to dunst.
const QString kService = QStringLiteral("org.freedesktop.Notifications");

// Only the variable's presence counts, so an empty value or "0" also selects the strict behaviour,
// where a missing precondition fails instead of skipping.
bool inTestEnvironment() { return std::getenv("TAVLIMO_TEST_ENV") != nullptr; }

// Runs dunst as a child process for as long as the object lives. The static helpers do not use
// that process; they talk to whichever server owns kService, so they need a start() that returned
// an empty string.
class DunstServer {
public:
    // Empty when it is running; otherwise why it could not be started.
    QString start()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return QStringLiteral("no session bus");
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return QStringLiteral("no X display");
        const QString dunst = QStandardPaths::findExecutable(QStringLiteral("dunst"));
        if (dunst.isEmpty())
            return QStringLiteral("dunst is not installed");
        // Must come before the launch: the name has one owner, and with another server holding it
        // the counts below would describe that server's notifications.
        if (bus.interface()->isServiceRegistered(kService))
            return QStringLiteral("another notification server owns the bus name");
        process_.setProgram(dunst);
        // Sends dunst's error output to the test's own, where it helps to explain a failed start.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(5000))
            return QStringLiteral("dunst did not start: ") + process_.errorString();
        // A started process is not yet a usable server; a notification sent before dunst owns the
        // name would find nobody there.
        if (!waitUntil([&] { return bus.interface()->isServiceRegistered(kService).value(); }, 10000))
            return QStringLiteral("dunst did not take the bus name");
        return {};
    }

    // Asks dunst to quit and kills it if it is still running after 3 s. The last wait collects the
    // killed process, so that QProcess is not destroyed while its child runs; after a normal exit
    // it returns at once.
    ~DunstServer()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000))
                process_.kill();
            process_.waitForFinished(3000);
        }
    }

    // Reads one of dunst's integer properties with a blocking call. An error or empty reply gives
    // -1, which can't be mistaken for a real count.
    static int count(const char* which)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.dunstproject.cmd0") << QString::fromLatin1(which);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return -1;
        // Properties.Get wraps its result in a D-Bus variant, which has to be unpacked before the
        // number can be read.
        return reply.arguments().first().value<QDBusVariant>().variant().toInt();
    }
    // Waiting notifications count too, since dunst may queue one instead of displaying it. If both
    // reads fail the sum is -2, which matches no expected count.
    static int shown() { return count("displayedLength") + count("waitingLength"); }

    static void invokeDefaultActionOfFirst()
    {
        QDBusMessage action = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.dunstproject.cmd0"),
                                                             QStringLiteral("NotificationAction"));
        // The unsigned literal matters: it is sent as a uint32, while a plain 0 would go out as an
        // int32 and change the call's signature.
        action << 0u;
        QDBusConnection::sessionBus().call(action);
    }

private:
    QProcess process_;
};

} // namespace

// A session bus without a notification server (the test environment's activates nothing): the
// notifier says the server is absent, and the service logs that once as a warning.
TEST(DBusDesktopNotifier, WithoutAServerOnTheBusTheServerIsAbsentAndThatIsOneWarning)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface()->isServiceRegistered(kService)) {
        if (inTestEnvironment())
            FAIL() << "the test environment's session bus should have no notification server";
        GTEST_SKIP() << "needs a session bus without a notification server";
    }
    DBusDesktopNotifier notifier;
    // The notifier itself raises the absence; the part below shows that the service turns the same
    // condition into a log line.
    EXPECT_TRUE(test::waitForThrow<NotificationServerAbsent>(notifier.initialize()));

    // Starts after the direct initialize() call, so only what the service logs is counted.
    test::LogCapture logs;
    NotificationService service(notifier);
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("10.0.0.2"), 5151));
    // The repeated call is what tests "once": a service that warned on each attempt would log two
    // warnings.
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("10.0.0.2"), 5151));
    EXPECT_TRUE(logs.messages(LogLevel::Severe).isEmpty());
    EXPECT_EQ(logs.messages(LogLevel::Warning).size(), 1) << logs.messages().join(u'\n').toStdString();
}

TEST(DBusDesktopNotifier, ReplacesByIdClosesAndReportsClicksOnARealServer)
{
    DunstServer server;
    const QString missing = server.start();
    if (!missing.isEmpty()) {
        if (inTestEnvironment())
            FAIL() << "notification server unavailable in the test environment: " << missing.toStdString();
        GTEST_SKIP() << "no notification server: " << missing.toStdString();
    }

    test::LogCapture logs;
    DBusDesktopNotifier notifier;
    NotificationService service(notifier);

    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("10.0.0.2"), 5151));
    // Same notification with another port. It must replace the first one, so the server holds one
    // and not two.
    QCoro::waitFor(service.showServerStartedNotification(QStringLiteral("10.0.0.2"), 5152));
    EXPECT_TRUE(service.isInitialized());
    EXPECT_TRUE(waitUntil([] { return DunstServer::shown() == 1; }, 3000)) << DunstServer::shown();

    QCoro::waitFor(service.showBackgroundTransferNotification(QStringLiteral("a.pdf"), 1));
    QCoro::waitFor(service.updateBackgroundTransferNotification(QStringLiteral("Sending"), 40));
    // The transfer notification stands beside the first one, and its update replaces it in place:
    // two in all, not three.
    EXPECT_TRUE(waitUntil([] { return DunstServer::shown() == 2; }, 3000)) << DunstServer::shown();

    QCoro::waitFor(service.cancelBackgroundTransferNotification());
    // Cancelling removes only the transfer notification. The one that remains is then the sole
    // target for the click below.
    EXPECT_TRUE(waitUntil([] { return DunstServer::shown() == 1; }, 3000)) << DunstServer::shown();

    DunstServer::invokeDefaultActionOfFirst();
    // The click comes back from dunst as a D-Bus signal, so it is logged only after the event loop
    // has run; hence the wait instead of a direct check.
    EXPECT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("User responded to notification: 1, null")); }, 10000));
}

TEST(DBusDesktopNotifier, WithoutABusEveryCallFailsSoftly)
{
    test::LogCapture logs;
    // No connection was ever opened under this name, so Qt hands back a disconnected one, whatever
    // the machine's real session bus is like.
    DBusDesktopNotifier notifier(QDBusConnection(QStringLiteral("tavlimo-not-connected")));
    NotificationService service(notifier);

    QCoro::waitFor(service.showClipboardSecurityNotification(QStringLiteral("Phone joined"),
                                                             QStringLiteral("Clipboard sync")));
    // No bus is no notification server: said once as a warning, and nothing raises.
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Notification service unavailable")));
    EXPECT_TRUE(logs.messages(LogLevel::Severe).isEmpty());
    EXPECT_FALSE(service.isInitialized());
    // waitForFailure gives back the exception or null, so false means that the call raised
    // nothing.
    EXPECT_FALSE(test::waitForFailure(service.showServerStartedNotification(QStringLiteral("unknown"), 5151)));
    QCoro::waitFor(service.cancelBackgroundTransferNotification());
    // Three calls have been made by now, and the first one's warning must still be the only one.
    EXPECT_EQ(logs.messages(LogLevel::Warning).size(), 1);
}
