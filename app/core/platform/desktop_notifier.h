#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tavlimo {

// The group a notification belongs to, for platforms that let the user mute one kind.
struct NotificationChannel {
    QString id;
    QString name;
    QString description;
};

struct NotificationRequest {
    int id = 0; // the application's own id: a newer request with the same id replaces the older
    QString title;
    QString body;
    NotificationChannel channel;
    bool sound = true;
    bool badge = true;
    std::optional<int> progress; // 0..100, shown as a bar where the platform can
};

// No notification server runs (a session without one, a console log-in): nothing can be shown
// until one starts. An ordinary state of a desktop, not a failure of this program.
class NotificationServerAbsent : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's local-notification facility. Failures throw std::runtime_error
// (NotificationServerAbsent when there is no server to show anything).
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<> initialize() = 0;
    virtual QCoro::Task<> requestPermission() = 0;
    virtual QCoro::Task<> show(NotificationRequest request) = 0;
    // Removes the notification with this id, if it is still shown.
    virtual QCoro::Task<> cancel(int id) = 0;

signals:
    // The user clicked the notification; `payload` is empty when it carried none.
    void responded(int id, const QString& payload);
};

// The freedesktop notification service (org.freedesktop.Notifications) on the session bus.
class DBusDesktopNotifier final : public DesktopNotifier {
    Q_OBJECT
public:
    explicit DBusDesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    QCoro::Task<> initialize() override;
    QCoro::Task<> requestPermission() override;
    QCoro::Task<> show(NotificationRequest request) override;
    QCoro::Task<> cancel(int id) override;

private slots:
    void onActionInvoked(uint serverId, const QString& actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    std::optional<int> applicationIdOf(uint serverId) const;

    QDBusConnection connection_;
    bool subscribed_ = false;
    // The server chooses its own ids; ours map onto them for replacing and closing.
    std::map<int, uint> serverIds_;
};

// For tests: keeps what is shown; the fail flags make each step throw.
class MemoryDesktopNotifier final : public DesktopNotifier {
    Q_OBJECT
public:
    using DesktopNotifier::DesktopNotifier;

    QCoro::Task<> initialize() override;
    QCoro::Task<> requestPermission() override;
    QCoro::Task<> show(NotificationRequest request) override;
    QCoro::Task<> cancel(int id) override;

    void click(int id, const QString& payload = {}) { emit responded(id, payload); }

    std::map<int, NotificationRequest> visible;
    std::vector<NotificationRequest> history;
    int initializations = 0;
    int permissionRequests = 0;
    std::vector<int> cancellations;
    bool failInitialize = false;
    bool serverAbsent = false; // initialize and show throw NotificationServerAbsent
    bool failPermission = false;
    bool failShow = false;
};

} // namespace tavlimo
