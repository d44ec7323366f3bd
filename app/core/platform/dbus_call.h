#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

#include <QCoroTask>

namespace tavlimo {

// One asynchronous D-Bus method call, awaited: its reply, or an error (std::runtime_error with
// the error's name and text) for an error reply, a time-out or a missing bus.
QCoro::Task<QDBusMessage> callDBus(QDBusConnection connection, QDBusMessage message, int timeoutMs);

} // namespace tavlimo
