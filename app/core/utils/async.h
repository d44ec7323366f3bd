#pragma once

#include "app/core/utils/logger.h"

#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <type_traits>

namespace tavlimo {

// Starts a task that nobody awaits. Its failure is logged as `failurePrefix` followed by the
// error, at WARNING, through `logger`, and handed to the runtime's uncaught-error handler; it
// never escapes into the event loop.
void startDetached(QCoro::Task<> task, const Logger& logger, QString failurePrefix);

// The text of an exception, for logs and results.
QString describeException(const std::exception_ptr& error);

// Runs `work` on a short-lived worker thread; `co_await` the returned future to resume on the
// caller's thread with the result. `work` must not touch objects that live on the event loop.
// A plain function rather than a coroutine: g++ 12 mishandles by-value lambda parameters of
// coroutine templates (their captures were released twice).
template <typename Work>
auto runInWorker(Work work) -> QFuture<std::invoke_result_t<Work>>
{
    return QtConcurrent::run(std::move(work));
}

} // namespace tavlimo
