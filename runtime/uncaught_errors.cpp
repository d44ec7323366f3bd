/*
 * Keeps one process-wide error handler behind a mutex; installing swaps it, and reporting calls a
 * copy of it.
 */
#include "runtime/uncaught_errors.h"

#include <QMutex>
#include <QMutexLocker>

namespace tavlimo::runtime {

namespace {

struct Installed {
    QMutex mutex;
    UncaughtErrorHandler handler;
};

Installed& installed()
{
    static Installed slot;
    return slot;
}

} // namespace

UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler)
{
    QMutexLocker lock(&installed().mutex);
    std::swap(installed().handler, handler);
    return handler;
}

bool reportUncaughtError(const std::exception_ptr& error, const QString& stack)
{
    // The handler is copied under the lock and called after its release, so it may itself install
    // another handler without deadlocking on the mutex.
    UncaughtErrorHandler handler;
    {
        QMutexLocker lock(&installed().mutex);
        handler = installed().handler;
    }
    // A handler that throws must not turn one error into two.
    try {
        return handler && handler(error, stack);
    } catch (...) {
        return false;
    }
}

} // namespace tavlimo::runtime
