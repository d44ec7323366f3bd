#include "app/core/platform/process_runner.h"
#include "tests/support/virtual_clock.h"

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

    const ProcessResult failing = QCoro::waitFor(runner.run(QStringLiteral("false"), {}));
    EXPECT_EQ(failing.exitCode, 1);
}

// QCoro::waitFor never returns when the task throws; this catches inside the coroutine.
QCoro::Task<bool> throwsRuntimeError(QCoro::Task<ProcessResult> task)
{
    try {
        co_await std::move(task);
    } catch (const std::runtime_error&) {
        co_return true;
    }
    co_return false;
}

TEST(QProcessRunner, MissingProgramThrows)
{
    QProcessRunner runner(Clock::system());
    EXPECT_TRUE(QCoro::waitFor(throwsRuntimeError(runner.run(QStringLiteral("tavlimo-no-such-program"), {}))));
}

TEST(QProcessRunner, HangingProgramIsKilledWhenTheClockSaysSo)
{
    test::VirtualClock clock;
    QProcessRunner runner(clock, std::chrono::seconds(5));
    bool threw = false;
    bool finished = false;
    auto task = [](QProcessRunner& runner, bool& threw, bool& finished) -> QCoro::Task<> {
        const QStringList arguments{QStringLiteral("600")};
        threw = co_await throwsRuntimeError(runner.run(QStringLiteral("sleep"), arguments));
        finished = true;
    }(runner, threw, finished);
    QElapsedTimer waited;
    waited.start();
    while (!finished && waited.elapsed() < 30000) {
        clock.advance(std::chrono::seconds(6));
        test::drainEvents();
    }
    EXPECT_TRUE(finished);
    EXPECT_TRUE(threw);
}
