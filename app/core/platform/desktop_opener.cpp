/*
 * Hands a link or file to xdg-open and turns its exit code into a result, and asks xdg-mime
 * whether a link scheme has a handler. The opener process may outlive the coroutine that started
 * it, so it deletes itself when it finishes, while a one-shot value carries its exit code to the
 * waiting coroutine. A failed start or a non-zero code is logged and returned as a result.
 */
#include "app/core/platform/desktop_opener.h"

#include "app/core/utils/logger.h"
#include "app/core/utils/one_shot.h"

#include <QProcess>

#include <exception>

namespace tavlimo {

namespace {

const Logger& logger()
{
    static const Logger instance(QStringLiteral("DesktopOpener"));
    return instance;
}

// xdg-open's documented exit codes.
QString reasonOf(int exitCode)
{
    switch (exitCode) {
    case 2:
        return QStringLiteral("the file does not exist");
    case 3:
        return QStringLiteral("no application is set to open it");
    case 4:
        return QStringLiteral("the application set to open it failed");
    default:
        return QStringLiteral("xdg-open ended with code %1").arg(exitCode);
    }
}

} // namespace

DesktopOpener::DesktopOpener(Clock& clock, ProcessRunner& processes, std::chrono::milliseconds grace)
    : clock_(clock), processes_(processes), grace_(grace)
{
}

QCoro::Task<DesktopOpenResult> DesktopOpener::open(QString target)
{
    // Owned by nobody once it outlives the grace: the handler it runs must not end with this task.
    auto* process = new QProcess;
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({target});
    // The null devices keep a handler that runs on from being tied to this program's pipes or
    // terminal.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    OneShot<int> exit;
    // Connected before the start, so that a quick exit is not missed. The lambda holds its own
    // copy of `exit`, which a finish after the grace can still complete. A crash becomes -1, which
    // reasonOf words through its default case.
    QObject::connect(process, &QProcess::finished, process, [exit, process](int code, QProcess::ExitStatus status) mutable {
        exit.complete(status == QProcess::NormalExit ? code : -1);
        process->deleteLater();
    });
    process->start();
    // Starting is only fork and exec; this also returns when the program is missing.
    if (!process->waitForStarted(5000)) {
        logger().warning(QStringLiteral("xdg-open could not be started: ") + process->errorString());
        // A process that failed to start never emits `finished`, so the handler above will not
        // delete it.
        delete process;
        co_return DesktopOpenResult{false, QStringLiteral("no desktop opener (xdg-open) is installed")};
    }
    // No value means the grace ran out. With 3000 ms, code 3 after one second is reported as a
    // failure; after four seconds the answer "opened" has already been given.
    const std::optional<int> exitCode = co_await exit.within(clock_, grace_);
    if (!exitCode)
        co_return DesktopOpenResult{true, {}};
    if (*exitCode == 0)
        co_return DesktopOpenResult{true, {}};
    logger().warning(QStringLiteral("xdg-open ended with code %1").arg(*exitCode));
    co_return DesktopOpenResult{false, reasonOf(*exitCode)};
}

QCoro::Task<bool> DesktopOpener::hasSchemeHandler(QString scheme)
{
    try {
        const QStringList arguments{QStringLiteral("query"), QStringLiteral("default"),
                                    QStringLiteral("x-scheme-handler/") + scheme};
        const ProcessResult answer = co_await processes_.run(QStringLiteral("xdg-mime"), arguments);
        // xdg-mime can succeed and print nothing when no default is set, so the exit code alone
        // does not prove a handler.
        co_return answer.exitCode == 0 && !answer.standardOutput.trimmed().isEmpty();
    } catch (const std::exception& error) {
        logger().warning(QStringLiteral("xdg-mime could not be asked: ") + QString::fromUtf8(error.what()));
    }
    // A question that could not be asked counts as no handler.
    co_return false;
}

} // namespace tavlimo
