#include "app/core/platform/dbus_call.h"

#include <QDBusError>
#include <QObject>

#include <QCoroSignal>

#include <optional>
#include <stdexcept>

namespace tavlimo {

namespace {

// Receives the answer of one call on the event loop. Qt owns the call itself and lets it go
// only after its D-Bus thread is done with it; a QDBusPendingCall held by us is different: its
// D-Bus thread still reads an error reply after waking the waiter, so a caller that drops the
// call at once leaves that thread reading freed memory.
class DBusAnswer : public QObject {
    Q_OBJECT
public:
    std::optional<QDBusMessage> reply;
    std::optional<QDBusError> error;

public slots:
    void replied(const QDBusMessage& message)
    {
        reply = message;
        emit answered();
    }
    void failed(const QDBusError& failure, const QDBusMessage&)
    {
        error = failure;
        emit answered();
    }

signals:
    void answered();
};

DBusCallError failure(const QDBusError& error) { return DBusCallError(error.name(), error.message()); }

} // namespace

DBusCallError::DBusCallError(QString name, const QString& message)
    : std::runtime_error(QStringLiteral("%1: %2").arg(name, message).toStdString())
    , name_(std::move(name))
{
}

QCoro::Task<QDBusMessage> callDBus(QDBusConnection connection, QDBusMessage message, int timeoutMs)
{
    if (!connection.isConnected())
        throw failure(connection.lastError());
    DBusAnswer answer;
    if (!connection.callWithCallback(message, &answer, SLOT(replied(QDBusMessage)),
            SLOT(failed(QDBusError,QDBusMessage)), timeoutMs))
        throw failure(connection.lastError());
    // The bus answers every call, at the latest with a time-out error.
    if (!answer.reply && !answer.error)
        co_await qCoro(&answer, &DBusAnswer::answered);
    if (answer.error)
        throw failure(*answer.error);
    co_return *answer.reply;
}

} // namespace tavlimo

#include "dbus_call.moc"
