#include "app/core/platform/process_runner.h"

#include <QProcess>

#include <QCoroSignal>

#include <memory>
#include <stdexcept>

namespace tavlimo {

ProcessRunner& ProcessRunner::system()
{
    static QProcessRunner runner(Clock::system());
    return runner;
}

QProcessRunner::QProcessRunner(Clock& clock, std::chrono::milliseconds timeout) : clock_(clock), timeout_(timeout) {}

QCoro::Task<ProcessResult> QProcessRunner::run(QString program, QStringList arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    // Starting is only fork and exec; blocking here is brief, and unlike the awaitable form it
    // also returns when the program cannot be started at all.
    if (!process->waitForStarted(5000))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(program, process->errorString()).toStdString());

    bool timedOut = false;
    QProcess* running = process.get();
    const auto watchdog = clock_.schedule(timeout_, [running, &timedOut] {
        timedOut = true;
        running->kill();
    });
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(running, &QProcess::finished);
    watchdog->stop();

    if (timedOut)
        throw std::runtime_error(QStringLiteral("%1: timed out").arg(program).toStdString());
    if (process->exitStatus() != QProcess::NormalExit)
        throw std::runtime_error(QStringLiteral("%1: crashed").arg(program).toStdString());
    ProcessResult result;
    result.exitCode = process->exitCode();
    result.standardOutput = QString::fromLocal8Bit(process->readAllStandardOutput());
    co_return result;
}

void MemoryProcessRunner::answer(const QString& program, int exitCode, const QString& output)
{
    answers_[program] = ProcessResult{exitCode, output};
}

QCoro::Task<ProcessResult> MemoryProcessRunner::run(QString program, QStringList arguments)
{
    calls_.push_back(QStringList{program} + arguments);
    const auto found = answers_.find(program);
    if (found == answers_.end())
        throw std::runtime_error(QStringLiteral("%1: No such file or directory").arg(program).toStdString());
    // A copy: QCoro 0.8 moves from a non-const lvalue handed to co_return; the answer is kept for later calls.
    co_return ProcessResult(found->second);
}

} // namespace tavlimo
