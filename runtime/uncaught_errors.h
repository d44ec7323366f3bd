#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace tavlimo::runtime {

// The runtime's one receiver of errors that nobody awaited: failed detached tasks and
// exceptions that reached the event loop. It answers whether it handled the error; one that
// is not handled is printed by whoever reported it. Runs on the thread that reports.
using UncaughtErrorHandler = std::function<bool(const std::exception_ptr& error, const QString& stack)>;

// Installs `handler` (an empty one removes it) and gives back the one it replaces, so that the
// new handler can pass each error on.
UncaughtErrorHandler setUncaughtErrorHandler(UncaughtErrorHandler handler);

// Hands `error` to the installed handler; false when there is none or it did not handle it.
bool reportUncaughtError(const std::exception_ptr& error, const QString& stack = {});

} // namespace tavlimo::runtime
