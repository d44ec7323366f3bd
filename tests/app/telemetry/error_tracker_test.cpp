// Errors reach the service from both hooks as production installs them: Qt's message handler,
// and the runtime's uncaught-error handler fed by failed detached tasks and by exceptions that
// leave a slot (the test program runs on the program's own application class).
#include "app/telemetry/error_tracker.h"

#include "app/core/utils/argument_error.h"
#include "app/core/utils/async.h"
#include "tests/support/log_capture.h"
#include "tests/support/telemetry_rig.h"
#include "tests/support/wait_until.h"

#include <QTimer>

#include <QCoroTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <future>
#include <system_error>

using namespace tavlimo;
using namespace tavlimo::telemetry;
using namespace std::chrono_literals;
using test::LocalTelemetryService;

namespace {

// The exception pointer is taken by value because the coroutine outlives the call; its frame then
// keeps the error alive until it is rethrown.
QCoro::Task<> failWith(std::exception_ptr error)
{
    // A QCoro task starts running at once. Without this suspension it would have failed before
    // startDetached received it; now the error comes later, from the event loop.
    co_await QCoro::sleepFor(0ms);
    std::rethrow_exception(error);
}

class ErrorTrackerTest : public ::testing::Test {
protected:
    // No test body calls status() itself, so telemetry is brought up here, before the first error
    // is raised.
    void SetUp() override { rig.status(); }

    // The report whose message contains `fragment`, once it has arrived.
    Json reportWith(const QString& fragment)
    {
        // Stays null until a report matches. If the wait runs out, that null is returned, so
        // callers assert is_object() before they read fields.
        Json found;
        test::waitUntil([&] {
            for (const test::RecordedRequest& request : rig.service.requestsTo(LocalTelemetryService::error))
                if (json::toQString(request.json().value("message", "")).contains(fragment))
                    found = request.json();
            return found.is_object();
        });
        return found;
    }
    // Counts what has arrived at this moment and does not wait. A count of zero means something
    // only after the caller has waited for something sent later.
    size_t reportsWith(const QString& fragment) const
    {
        size_t n = 0;
        for (const test::RecordedRequest& request : rig.service.requestsTo(LocalTelemetryService::error))
            n += json::toQString(request.json().value("message", "")).contains(fragment) ? 1 : 0;
        return n;
    }

    test::TelemetryRig rig;
};

} // namespace

TEST_F(ErrorTrackerTest, AnExceptionThrownInASlotArrivesAsAnErrorEvent)
{
    // The lambda runs once reportWith turns the event loop. Thrown directly, the exception would
    // end the test body and never pass through the application's handler.
    QTimer::singleShot(0, [] { throw std::runtime_error("StateError: the queue at /home/alice/q is closed"); });
    // The fragment must come from a part of the message that masking leaves alone; a piece of the
    // path would never be found.
    const Json report = reportWith(QStringLiteral("StateError"));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["error_type"], "exception");
    EXPECT_EQ(report["error_name"], "StateError");
    // The mask runs on over spaces: "/home/alice/q is closed" is replaced whole, words after the
    // path included.
    EXPECT_EQ(report["message"], "StateError: the queue at <path>");
    EXPECT_EQ(report["platform"], "linux");
    EXPECT_EQ(report["os_version"], "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(report["app_key"], json::toStd(LocalTelemetryService::appKey()));
    EXPECT_TRUE(report.contains("session_id"));
    EXPECT_FALSE(report.contains("stack_trace"));
    EXPECT_EQ(report["extra_data"]["is_platform_crash"], true);
    EXPECT_EQ(report["extra_data"]["severity"], "critical");
    EXPECT_EQ(report["extra_data"]["category"], "exception");
    EXPECT_EQ(report["extra_data"]["is_debug"], false);
    EXPECT_EQ(report["extra_data"]["free_memory_mb"], 0);
    // The whole object is compared, so an additional tag fails too.
    EXPECT_EQ(report["tags"], (Json{{"severity", "critical"}, {"category", "exception"}, {"build_mode", "release"}}));
}

TEST_F(ErrorTrackerTest, AFailedDetachedTaskArrivesWithItsNameTakenFromTheMessage)
{
    // Has to exist before the tasks start, or their log lines would be missed.
    test::LogCapture logs;
    const Logger logger(QStringLiteral("Somewhere"));
    // The name comes from the exception's own text, not from the log prefix: "FormatException"
    // stands before the colon. In the second task "bad input" is no name, so the fallback for a
    // crash, "AppCrash", is used.
    startDetached(failWith(std::make_exception_ptr(std::invalid_argument("FormatException: bad digit"))), logger,
                  QStringLiteral("Parsing failed: "));
    startDetached(failWith(std::make_exception_ptr(std::invalid_argument("bad input: x"))), logger,
                  QStringLiteral("Parsing failed: "));
    const Json named = reportWith(QStringLiteral("bad digit"));
    EXPECT_EQ(named["error_type"], "crash");
    EXPECT_EQ(named["error_name"], "FormatException");
    EXPECT_EQ(reportWith(QStringLiteral("bad input"))["error_name"], "AppCrash");
    // The task's own log line stays as it was.
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Parsing failed: FormatException: bad digit")));
}

TEST_F(ErrorTrackerTest, QtMessagesArriveAsToolkitErrorsAndStillReachTheHandlerBefore)
{
    qWarning("QQuickWidget could not open /home/alice/scene.qml");
    const Json warning = reportWith(QStringLiteral("QQuickWidget could not open"));
    ASSERT_TRUE(warning.is_object());
    // The mask ends at the dot here, so the extension survives.
    EXPECT_EQ(warning["message"], "QQuickWidget could not open <path>.qml");
    EXPECT_EQ(warning["error_type"], "exception");
    EXPECT_EQ(warning["error_name"], "Exception");
    // "default" is the category Qt gives to messages logged without one.
    EXPECT_EQ(warning["extra_data"]["library"], "default");
    EXPECT_EQ(warning["extra_data"]["is_silent"], true);
    EXPECT_EQ(warning["extra_data"]["severity"], "high");
    EXPECT_FALSE(warning["extra_data"].contains("is_platform_crash"));

    qCritical("TypeError: a critical one");
    const Json critical = reportWith(QStringLiteral("a critical one"));
    EXPECT_EQ(critical["extra_data"]["severity"], "critical");
    EXPECT_EQ(critical["extra_data"]["is_silent"], false);
    EXPECT_EQ(critical["error_name"], "TypeError");
    EXPECT_EQ(critical["tags"]["widget"], "unknown");

    // Debug and info messages are no errors.
    qDebug("just chatter");
    qInfo("more chatter");
    // Absence cannot be waited for. A warning sent after the chatter marks the point at which the
    // count is read.
    qWarning("sentinel");
    reportWith(QStringLiteral("sentinel"));
    EXPECT_EQ(reportsWith(QStringLiteral("chatter")), 0u);
}

TEST_F(ErrorTrackerTest, ReportsInFlightAndPerMinuteAreBounded)
{
    // A stalled service holds at most four reports open, however many messages come.
    rig.service.answer(LocalTelemetryService::error, std::nullopt);
    // Ten messages meet four free places, so six are dropped.
    for (int i = 0; i < 10; ++i)
        qWarning("stalled report %d", i);
    ASSERT_TRUE(rig.waitFor(LocalTelemetryService::error, ErrorTracker::maxReportsInFlight));
    // The condition is never true, so this simply lets time pass in which a fifth report could
    // arrive.
    test::waitUntil([] { return false; }, 200);
    EXPECT_EQ(reportsWith(QStringLiteral("stalled report")), size_t(ErrorTracker::maxReportsInFlight));
    // The stalled requests time out after ten seconds of virtual time, which frees their places.
    // The minute is still the same one, so those four stay on its budget.
    rig.clock.advance(10s);
    rig.service.acceptAll();

    // Thirty a minute: the rest of the minute is dropped, the next minute reports again.
    for (int i = ErrorTracker::maxReportsInFlight; i < ErrorTracker::maxReportsPerMinute; ++i) {
        qWarning("counted report %d", i);
        // Waiting for each report keeps the limit on open reports out of play. The loop runs from
        // 4 to 29, and i - 3 is the number sent so far: 1 at first, 26 at the end, which with the
        // four stalled ones makes thirty. The 3 depends on maxReportsInFlight being four.
        ASSERT_TRUE(test::waitUntil([&] { return reportsWith(QStringLiteral("counted report")) == size_t(i - 3); }));
    }
    qWarning("over the budget");
    qWarning("sentinel");
    test::waitUntil([] { return false; }, 200);
    // The budget is tied to the virtual clock, so a minute is skipped without waiting.
    rig.clock.advance(60s);
    qWarning("next minute");
    reportWith(QStringLiteral("next minute"));
    // Checked after the next minute's report is in: messages over the budget are dropped for good
    // and not sent later.
    EXPECT_EQ(reportsWith(QStringLiteral("over the budget")), 0u);
    EXPECT_EQ(reportsWith(QStringLiteral("sentinel")), 0u);
}

TEST(ErrorKindsTest, ThrownValuesAreClassified)
{
    struct Case {
        std::exception_ptr error;
        ErrorCategory category;
    };
    // The text can outweigh the type: a logic_error saying "network down" is network, while an
    // out_of_range saying "index" is a crash. For a system_error the code matters: a refused
    // connection is network, a missing file an ordinary exception. Values not derived from
    // std::exception, such as a QString or 42, are unknown.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_refused))),
         ErrorCategory::network},
        {std::make_exception_ptr(std::runtime_error("lost the connection to the relay")), ErrorCategory::network},
        {std::make_exception_ptr(std::logic_error("network down")), ErrorCategory::network},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_such_file_or_directory))),
         ErrorCategory::exception},
        {std::make_exception_ptr(ArgumentError(QStringLiteral("port"), QStringLiteral("out of range"),
                                               QStringLiteral("0"))),
         ErrorCategory::crash},
        {std::make_exception_ptr(std::out_of_range("index")), ErrorCategory::crash},
        {std::make_exception_ptr(std::bad_optional_access()), ErrorCategory::crash},
        {std::make_exception_ptr(std::bad_alloc()), ErrorCategory::crash},
        {std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)), ErrorCategory::crash},
        {[] {
             // Asking the number 1 for a string makes the JSON library throw its own type error;
             // current_exception() keeps that error alive beyond the catch block.
             try {
                 (void)Json(1).get<std::string>();
             } catch (...) {
                 return std::current_exception();
             }
             return std::exception_ptr();
         }(),
         ErrorCategory::crash},
        {std::make_exception_ptr(std::runtime_error("disk full")), ErrorCategory::exception},
        {std::make_exception_ptr(QStringLiteral("a thrown text")), ErrorCategory::unknown},
        {std::make_exception_ptr(42), ErrorCategory::unknown},
    };
    // An exception pointer prints nothing useful, so the index identifies a failing row.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(classifyError(cases[i].error), cases[i].category) << "case " << i;
}

TEST(ErrorKindsTest, ErrorNames)
{
    struct Case {
        const char* message;
        const char* type;
        const char* name;
    };
    // The type matters only when the text before the colon is no name. Surrounding spaces are
    // trimmed, but inner spaces, an empty prefix, a bare "Error" or a name of 54 letters lead to
    // the fallback: "Error: plain" with type "custom" gives "CustomError". Nothing need follow the
    // colon, as "TimeoutException:" shows.
    const std::vector<Case> cases = {
        {"FormatException: bad digit", "exception", "FormatException"},
        {"  StateError  : closed", "crash", "StateError"},
        {"bad input: x", "exception", "Exception"},
        {"NetworkError", "network", "NetworkError"},
        {"Error: plain", "custom", "CustomError"},
        {"TimeoutException:", "network", "TimeoutException"},
        {": leading colon", "crash", "AppCrash"},
        {"AVeryLongNameThatGoesOnAndOnAndOnPastTheFiftyMarkError: x", "exception", "Exception"},
        {"Not A Name Error: x", "custom", "CustomError"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractErrorName(QString::fromUtf8(c.message), QString::fromUtf8(c.type)), QString::fromUtf8(c.name))
            << c.message;
}
