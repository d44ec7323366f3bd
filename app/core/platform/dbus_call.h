#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

#include <QCoroTask>

#include <stdexcept>

namespace tavlimo {

// A call that failed: the D-Bus error's name ("org.freedesktop.DBus.Error.ServiceUnknown") and,
// as what(), the name and its text.
class DBusCallError : public std::runtime_error {
public:
    DBusCallError(QString name, const QString& message);
    const QString& name() const { return name_; }

private:
    QString name_;
};

// One asynchronous D-Bus method call, awaited: its reply, or DBusCallError for an error reply,
// a time-out or a call that could not be sent.
QCoro::Task<QDBusMessage> callDBus(QDBusConnection connection, QDBusMessage message, int timeoutMs);

} // namespace tavlimo
