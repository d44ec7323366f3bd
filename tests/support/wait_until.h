#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace tavlimo::test {

// Runs the event loop until `condition` holds; false when `timeoutMs` of wall time passed first.
// For tests whose other side runs in real time (sockets to another process, a browser).
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace tavlimo::test
