#pragma once

#include "app/core/utils/clock.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace tavlimo {

struct ProcessResult {
    int exitCode = 0;
    QString standardOutput;
};

// Runs a program directly, never through a shell, so that no argument is ever interpreted.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // The program's exit code and standard output. Throws std::runtime_error when the program
    // cannot be started, crashes or does not finish in time.
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments) = 0;

    static ProcessRunner& system();
};

// QProcess; a program that hangs is killed after `timeout` on the given clock.
class QProcessRunner final : public ProcessRunner {
public:
    explicit QProcessRunner(Clock& clock, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override;

private:
    Clock& clock_;
    std::chrono::milliseconds timeout_;
};

// For tests: answers by program name; a program without an answer fails to start.
class MemoryProcessRunner final : public ProcessRunner {
public:
    void answer(const QString& program, int exitCode, const QString& output);
    void remove(const QString& program) { answers_.erase(program); }
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override;

    // Every call as program followed by its arguments.
    const std::deque<QStringList>& calls() const { return calls_; }

private:
    std::map<QString, ProcessResult> answers_;
    std::deque<QStringList> calls_;
};

} // namespace tavlimo
