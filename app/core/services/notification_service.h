#pragma once

#include "app/core/platform/desktop_notifier.h"
#include "app/core/utils/logger.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

namespace tavlimo {

// The application's three local notifications. Each has a fixed id, so a newer one replaces
// the older one of its kind: the server has started, transfers continue in the background,
// a device joined or left clipboard sync.
class NotificationService : public QObject {
    Q_OBJECT
public:
    static constexpr int kServerStartedId = 1;
    static constexpr int kBackgroundTransferId = 2;
    static constexpr int kClipboardSecurityId = 3;

    explicit NotificationService(DesktopNotifier& notifier, QObject* parent = nullptr);

    static NotificationService& instance();

    QCoro::Task<> initialize();
    bool isInitialized() const { return isInitialized_; }

    // These three raise the facility's failure to the caller; without a notification server
    // they show nothing and raise nothing (its absence was logged once).
    QCoro::Task<> showServerStartedNotification(QString address, int port);
    QCoro::Task<> showBackgroundTransferNotification(QString fileName, int activeTransfers);
    QCoro::Task<> updateBackgroundTransferNotification(QString body, int progress);

    QCoro::Task<> cancelBackgroundTransferNotification();
    // Never raises.
    QCoro::Task<> showClipboardSecurityNotification(QString body, QString title);

    static QString backgroundTransferBody(const QString& fileName, int activeTransfers);

private:
    QCoro::Task<> requestPermissions();
    void onDidReceiveNotificationResponse(int id, const QString& payload);

    DesktopNotifier& notifier_;
    bool isInitialized_ = false;
    bool serverAbsent_ = false;
    Logger logger_{QStringLiteral("NotificationService")};
};

} // namespace tavlimo
