#include "app/core/platform/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include <QDBusPendingCallWatcher>

#include <QCoroSignal>

#include <stdexcept>

namespace tavlimo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;

QCoro::Task<QDBusMessage> call(QDBusConnection connection, QDBusMessage message)
{
    if (!connection.isConnected())
        throw NotificationServerAbsent(
            QStringLiteral("no session bus: %1").arg(connection.lastError().message()).toStdString());
    // A watcher of our own rather than QCoro's pending-call awaiter (a coroutine run on a
    // temporary): with that one, about one call in twenty against a real server ended in libdbus
    // reporting a reply message released twice, and the process hung.
    QDBusPendingCallWatcher watcher(connection.asyncCall(message, kCallTimeoutMs));
    // A call that failed at once never signals its end; awaiting it would wait forever.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const std::string text = QStringLiteral("%1: %2").arg(reply.errorName(), reply.errorMessage()).toStdString();
        // Nobody owns (or could be started for) the name: no server runs in this session.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            throw NotificationServerAbsent(text);
        throw std::runtime_error(text);
    }
    co_return reply;
}

} // namespace

DBusDesktopNotifier::DBusDesktopNotifier(QDBusConnection connection, QObject* parent)
    : DesktopNotifier(parent), connection_(std::move(connection))
{
}

QCoro::Task<> DBusDesktopNotifier::initialize()
{
    co_await call(connection_, QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                              QStringLiteral("GetServerInformation")));
    if (!subscribed_) {
        subscribed_ = true;
        connection_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                            SLOT(onActionInvoked(uint, QString)));
        connection_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                            SLOT(onNotificationClosed(uint, uint)));
    }
}

QCoro::Task<> DBusDesktopNotifier::requestPermission()
{
    // Notification servers on the desktop ask nobody; the user mutes them in the server itself.
    co_return;
}

QCoro::Task<> DBusDesktopNotifier::show(NotificationRequest request)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tavlimo"));
    if (!request.sound)
        hints.insert(QStringLiteral("suppress-sound"), true);
    if (request.progress)
        hints.insert(QStringLiteral("value"), *request.progress);

    const auto known = serverIds_.find(request.id);
    const uint replaces = known == serverIds_.end() ? 0u : known->second;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    message << QStringLiteral("Tavlimo") << replaces << QString() << request.title << request.body
            << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << -1;
    const QDBusMessage reply = co_await call(connection_, message);
    if (reply.arguments().isEmpty())
        throw std::runtime_error("Notify gave no id");
    serverIds_[request.id] = reply.arguments().first().toUInt();
}

QCoro::Task<> DBusDesktopNotifier::cancel(int id)
{
    const auto known = serverIds_.find(id);
    if (known == serverIds_.end())
        co_return;
    const uint serverId = known->second;
    serverIds_.erase(known);
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                          QStringLiteral("CloseNotification"));
    message << serverId;
    co_await call(connection_, message);
}

std::optional<int> DBusDesktopNotifier::applicationIdOf(uint serverId) const
{
    for (const auto& [id, server] : serverIds_)
        if (server == serverId)
            return id;
    return std::nullopt;
}

void DBusDesktopNotifier::onActionInvoked(uint serverId, const QString& actionKey)
{
    // The signal goes to every client of the server; only our own notifications count.
    if (const auto id = applicationIdOf(serverId))
        emit responded(*id, QString());
}

void DBusDesktopNotifier::onNotificationClosed(uint serverId, uint reason)
{
    if (const auto id = applicationIdOf(serverId))
        serverIds_.erase(*id);
}

QCoro::Task<> MemoryDesktopNotifier::initialize()
{
    ++initializations;
    if (serverAbsent)
        throw NotificationServerAbsent("no notification server");
    if (failInitialize)
        throw std::runtime_error("notification facility unavailable");
    co_return;
}

QCoro::Task<> MemoryDesktopNotifier::requestPermission()
{
    ++permissionRequests;
    if (failPermission)
        throw std::runtime_error("permission request failed");
    co_return;
}

QCoro::Task<> MemoryDesktopNotifier::show(NotificationRequest request)
{
    if (serverAbsent)
        throw NotificationServerAbsent("no notification server");
    if (failShow)
        throw std::runtime_error("notification could not be shown");
    history.push_back(request);
    visible[request.id] = std::move(request);
    co_return;
}

QCoro::Task<> MemoryDesktopNotifier::cancel(int id)
{
    cancellations.push_back(id);
    visible.erase(id);
    co_return;
}

} // namespace tavlimo
