/*
 * Wraps Qt's event delivery in a catch-all and passes what it catches to reportUncaughtError; when
 * that returns false, the error is printed to stderr instead.
 */
#include "runtime/application.h"

#include "runtime/uncaught_errors.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace tavlimo::runtime {

namespace {

QByteArray describe(const std::exception_ptr& error)
{
    try {
        // Rethrowing is how the type behind an exception_ptr is found; the pointer must not be
        // null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QByteArray(e.what());
    } catch (...) {
        return QByteArrayLiteral("an exception of unknown type");
    }
}

} // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!reportUncaughtError(error)) {
            std::fprintf(stderr, "Unhandled exception in an event handler: %s\n", describe(error).constData());
            std::fflush(stderr);
        }
        // The delivery was cut short, so the event is reported as not handled.
        return false;
    }
}

} // namespace tavlimo::runtime
