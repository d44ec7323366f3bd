/*
 * Runs real programs through the runner: one that ends gives its exit code and output, while one
 * that cannot start or outlives its time limit ends in an exception. The time-limit test replaces
 * the system clock with a virtual one, so five seconds pass without being waited for.
 */
#include "app/core/platform/process_runner.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/wait_for_failure.h"

#include <QCoroTask>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tavlimo;

TEST(QProcessRunner, GivesExitCodeAndOutputAndPassesArgumentsUninterpreted)
{
    QProcessRunner runner(Clock::system());
    const ProcessResult echoed = QCoro::waitFor(runner.run(QStringLiteral("echo"), {QStringLiteral("$HOME; ls *")}));
    EXPECT_EQ(echoed.exitCode, 0);
    EXPECT_EQ(echoed.standardOutput, QStringLiteral("$HOME; ls *\n"));

    // A non-zero exit is an ordinary result, not an exception.
    const ProcessResult failing = QCoro::waitFor(runner.run(QStringLiteral("false"), {}));
    EXPECT_EQ(failing.exitCode, 1);
}

TEST(QProcessRunner, MissingProgramThrows)
{
    QProcessRunner runner(Clock::system());
    EXPECT_TRUE(test::waitForThrow<std::runtime_error>(runner.run(QStringLiteral("tavlimo-no-such-program"), {})));
}

TEST(QProcessRunner, HangingProgramIsKilledWhenTheClockSaysSo)
{
    test::VirtualClock clock;
    QProcessRunner runner(clock, std::chrono::seconds(5));
    bool threw = false;
    bool finished = false;
    // The lambda takes references as parameters because its closure dies with this statement while
    // the coroutine runs on; captures would dangle.
    auto task = [](QProcessRunner& runner, bool& threw, bool& finished) -> QCoro::Task<> {
        const QStringList arguments{QStringLiteral("600")};
        try {
            co_await runner.run(QStringLiteral("sleep"), arguments);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        finished = true;
    }(runner, threw, finished);
    QElapsedTimer waited;
    waited.start();
    // Each turn moves the clock 6 s, past the 5 s limit, then lets events run. The 30 s of real
    // time bounds the loop if the run never ends.
    while (!finished && waited.elapsed() < 30000) {
        clock.advance(std::chrono::seconds(6));
        test::drainEvents();
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(threw);
}
