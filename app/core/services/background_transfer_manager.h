#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/logger.h"

#include <QObject>

#include <QCoroTask>

#include <memory>

namespace tavlimo {

class FileTransferManager;
class NotificationService;
class WebServerService;

// While the application is in the background with transfers running, a notification asks the
// user to come back and shows the transfers' progress: posted when the server's background
// policy says transfers run in the background, refreshed every 5 s from the engine's jobs, and
// removed when no transfer is left or the policy says they no longer run in the background.
class BackgroundTransferManager : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        WebServerService& server;
        FileTransferManager& transfers;
        NotificationService& notifications;
        Clock& clock;
    };

    static constexpr Clock::Duration kMonitorInterval{5000};

    explicit BackgroundTransferManager(Collaborators collaborators, QObject* parent = nullptr);
    ~BackgroundTransferManager() override;

    static BackgroundTransferManager& instance();

    // Registers the manager's own status handler with the server's background policy.
    QCoro::Task<> initialize();
    // A status from the policy: true when transfers run in the background. Decides at once and
    // counts without waiting for the notification.
    void onTransferStatusChanged(bool transfersInBackground);
    void dispose();

    bool isRunning() const { return running_; }
    int activeTransferCount() const { return activeTransferCount_; }

private:
    // The handler initialize registers: like onTransferStatusChanged, but it waits for the start
    // or the stop before it counts.
    QCoro::Task<> handleStatusChange(bool active);
    void updateActivityStatus();
    QCoro::Task<> startBackgroundTask();
    QCoro::Task<> stopBackgroundTask();
    QCoro::Task<> monitorBackgroundTransfers();
    QCoro::Task<> showBackgroundTransferNotification();
    QCoro::Task<> updateBackgroundTransferNotification();
    void logJobProgress() const;

    WebServerService& server_;
    FileTransferManager& transfers_;
    NotificationService& notifications_;
    Clock& clock_;
    bool running_ = false;
    std::unique_ptr<ClockTimer> monitorTimer_;
    int activeTransferCount_ = 0;
    Logger logger_{QStringLiteral("BackgroundTransferManager")};
};

} // namespace tavlimo
