#include "app/core/utils/async.h"

#include "runtime/uncaught_errors.h"

#include <stdexcept>

namespace tavlimo {

namespace {

QCoro::Task<> guarded(QCoro::Task<> task, Logger logger, QString failurePrefix)
{
    try {
        co_await std::move(task);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logger.warning(failurePrefix + describeException(error));
        // Logged already; the handler (error capture) decides on its own what else to do.
        runtime::reportUncaughtError(error);
    }
}

} // namespace

QString describeException(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const QString& text) {
        return text;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}

void startDetached(QCoro::Task<> task, const Logger& logger, QString failurePrefix)
{
    // QCoro tasks run eagerly and keep their frame alive until they finish, even when the Task
    // object is dropped, so the guard runs to its end on its own.
    [[maybe_unused]] auto running = guarded(std::move(task), logger, std::move(failurePrefix));
}

} // namespace tavlimo
