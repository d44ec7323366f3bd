// An awaited D-Bus call against the real session bus. Error replies are the case that matters:
// Qt's D-Bus thread still reads a finished call's reply after it has handed it over, so the
// call must outlive the caller's use of it. Thousands of calls to a name nobody owns, each
// answered at once with an error, make that race show within the run.
#include "app/core/platform/dbus_call.h"
#include "tests/support/wait_for_failure.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

using namespace tavlimo;

TEST(DBusCall, ErrorRepliesAreRaisedAndTheirCallsOutliveTheBusThreadsUse)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (std::getenv("TAVLIMO_TEST_ENV"))
            FAIL() << "the test environment has a session bus";
        GTEST_SKIP() << "no session bus";
    }
    constexpr int calls = 20000;
    int errors = 0;
    for (int i = 0; i < calls; ++i) {
        const QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.tavlimo.NobodyOwnsThis"),
            QStringLiteral("/"), QStringLiteral("org.tavlimo.Nothing"), QStringLiteral("Nothing"));
        try {
            if (const std::exception_ptr failure = test::waitForFailure(callDBus(bus, message, 5000)))
                std::rethrow_exception(failure);
        } catch (const std::runtime_error& error) {
            errors += QString::fromUtf8(error.what()).contains(QStringLiteral("ServiceUnknown")) ? 1 : 0;
        }
    }
    EXPECT_EQ(errors, calls);
}
