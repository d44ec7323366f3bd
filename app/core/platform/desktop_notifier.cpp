/*
 * Shows, replaces and closes desktop notifications over D-Bus, translating between the
 * application's ids and those the server hands out. Showing fills the id map; later shows and
 * cancels look ids up in it, and signals from the server are translated back through it. Calls go
 * through one helper, which turns a missing bus or server into its own exception type. Clicks and
 * closings arrive only after initialization has succeeded once. The in-memory variant records what
 * it is asked and fails on demand.
 */
#include "app/core/platform/desktop_notifier.h"

#include "app/core/platform/dbus_call.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <stdexcept>

namespace tavlimo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;

// Both parameters are taken by value, so they live in the coroutine's own frame while it waits for
// the reply.
QCoro::Task<QDBusMessage> call(QDBusConnection connection, QDBusMessage message)
{
    // Checked here although callDBus checks too: there a missing bus would surface as a
    // DBusCallError, which callers could not tell from a failed call.
    if (!connection.isConnected())
        throw NotificationServerAbsent(
            QStringLiteral("no session bus: %1").arg(connection.lastError().message()).toStdString());
    try {
        co_return co_await callDBus(std::move(connection), std::move(message), kCallTimeoutMs);
    } catch (const DBusCallError& error) {
        // Nobody owns (or could be started for) the name: no server runs in this session.
        if (error.name() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            throw NotificationServerAbsent(error.what());
        throw;
    }
}

} // namespace

DBusDesktopNotifier::DBusDesktopNotifier(QDBusConnection connection, QObject* parent)
    : DesktopNotifier(parent), connection_(std::move(connection))
{
}

QCoro::Task<> DBusDesktopNotifier::initialize()
{
    // The answer itself is not used; the call shows whether a server responds. It throws before
    // `subscribed_` is set, so a later initialize can still subscribe once a server runs.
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
    // The notification specification types urgency as a byte, hence uchar; an int would go out as
    // a different D-Bus type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tavlimo"));
    if (!request.sound)
        hints.insert(QStringLiteral("suppress-sound"), true);
    // Tests whether a progress is present, not its value, so 0 still sends the hint.
    if (request.progress)
        hints.insert(QStringLiteral("value"), *request.progress);

    // For example, the first show of id 7 sends 0; if the server answers 42, the map holds 7 → 42
    // and the next show of id 7 sends 42, replacing the first.
    const auto known = serverIds_.find(request.id);
    const uint replaces = known == serverIds_.end() ? 0u : known->second;
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Notify takes its arguments by position, so their order and types are fixed. The actions are
    // pairs of key and label; "default" is the key for a click on the notification itself.
    message << QStringLiteral("Tavlimo") << replaces << QString() << request.title << request.body
            << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << -1;
    const QDBusMessage reply = co_await call(connection_, message);
    if (reply.arguments().isEmpty())
        throw std::runtime_error("Notify gave no id");
    // Overwritten after each show, because the server may answer with another id than the one it
    // was asked to replace.
    serverIds_[request.id] = reply.arguments().first().toUInt();
}

QCoro::Task<> DBusDesktopNotifier::cancel(int id)
{
    const auto known = serverIds_.find(id);
    if (known == serverIds_.end())
        co_return;
    // Copied first, since erasing invalidates the iterator. The entry goes before the call, so the
    // closing signal that follows finds nothing to do, and a failed call leaves no stale id
    // behind.
    const uint serverId = known->second;
    serverIds_.erase(known);
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                          QStringLiteral("CloseNotification"));
    message << serverId;
    co_await call(connection_, message);
}

// A linear search, since the map is keyed by the application's id.
std::optional<int> DBusDesktopNotifier::applicationIdOf(uint serverId) const
{
    for (const auto& [id, server] : serverIds_)
        if (server == serverId)
            return id;
    return std::nullopt;
}

// The key is not examined because show offers a single action.
void DBusDesktopNotifier::onActionInvoked(uint serverId, const QString& actionKey)
{
    // The signal goes to every client of the server; only our own notifications count.
    if (const auto id = applicationIdOf(serverId))
        emit responded(*id, QString());
}

// Forgetting the pair makes the next show with this id open a new notification instead of naming a
// closed one.
void DBusDesktopNotifier::onNotificationClosed(uint serverId, uint reason)
{
    if (const auto id = applicationIdOf(serverId))
        serverIds_.erase(*id);
}

QCoro::Task<> MemoryDesktopNotifier::initialize()
{
    // Counted before the flags are read, so failed attempts count too. With both flags set, the
    // absent server wins.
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
    // The history takes its copy before the next line moves the request away. A repeated id adds
    // to the history but overwrites its entry in `visible`.
    history.push_back(request);
    visible[request.id] = std::move(request);
    co_return;
}

QCoro::Task<> MemoryDesktopNotifier::cancel(int id)
{
    // Recorded even when nothing with this id is visible.
    cancellations.push_back(id);
    visible.erase(id);
    co_return;
}

} // namespace tavlimo
