/*
 * Builds the requests for the notifications and hands them to the notifier, which is initialised
 * on first use and again on later shows until that succeeds. Two flags steer this: one records
 * success, the other that no notification server was found. The server and transfer notifications
 * return quietly when the server is absent, but after another kind of initialisation failure they
 * still try, so that the notifier's own error reaches the caller. The clipboard notification is
 * shown only after a successful initialisation and keeps its failures to itself.
 */
#include "app/core/services/notification_service.h"

#include "app/core/utils/async.h"

#include <algorithm>

namespace tavlimo {

namespace {

NotificationChannel serverChannel()
{
    return {QStringLiteral("server_status_channel"), QStringLiteral("Server Status Notification"),
            QStringLiteral("Notifications showing server start and stop status")};
}

NotificationChannel transferChannel()
{
    return {QStringLiteral("tavlimo_channel"), QStringLiteral("Tavlimo Notification"),
            QStringLiteral("Cross-platform transfer application notifications")};
}

NotificationChannel clipboardChannel()
{
    return {QStringLiteral("clipboard_security_channel"), QStringLiteral("Clipboard sync devices"),
            QStringLiteral("A device joined or left clipboard sync")};
}

// Showing and updating both build on this request, so they share one id and an update takes the
// place of the notification already on screen.
NotificationRequest backgroundTransferRequest(const QString& body)
{
    NotificationRequest request;
    request.id = NotificationService::kBackgroundTransferId;
    request.title = QStringLiteral("Please return to the app as soon as possible");
    request.body = body;
    request.channel = transferChannel();
    return request;
}

} // namespace

NotificationService::NotificationService(DesktopNotifier& notifier, QObject* parent)
    : QObject(parent), notifier_(notifier)
{
    connect(&notifier_, &DesktopNotifier::responded, this, &NotificationService::onDidReceiveNotificationResponse);
}

NotificationService& NotificationService::instance()
{
    // Declared before the service so that it is destroyed after it; the service keeps a reference.
    static DBusDesktopNotifier notifier;
    static NotificationService service(notifier);
    return service;
}

QString NotificationService::backgroundTransferBody(const QString& fileName, int activeTransfers)
{
    // Zero and negative counts also take the single-file wording. With 3 transfers the text begins
    // "3 files are" and the file name is not used.
    if (activeTransfers <= 1)
        return QStringLiteral("File ") + fileName + QStringLiteral(" is being transferred in the background");
    return QString::number(activeTransfers) + QStringLiteral(" files are being transferred in the background");
}

QCoro::Task<> NotificationService::initialize()
{
    if (isInitialized_)
        co_return;
    try {
        co_await notifier_.initialize();
        // This call catches its own failures, so a refused permission does not keep the service
        // from counting as initialised.
        co_await requestPermissions();
        isInitialized_ = true;
        serverAbsent_ = false;
        logger_.info(QStringLiteral("Notification service initialized successfully"));
    } catch (const NotificationServerAbsent& absent) {
        // A session without a notification server is ordinary: said once, and every later show
        // looks again quietly, so notifications appear once a server starts.
        if (!serverAbsent_)
            logger_.warning(QStringLiteral("Notification service unavailable (no notification server): ")
                            + QString::fromUtf8(absent.what()));
        // Set only after the test above has read it, so the first failed attempt warns and
        // repeated ones stay silent. isInitialized_ remains false, which makes the next show look
        // for a server again.
        serverAbsent_ = true;
    } catch (...) {
        // Neither flag changes here. If no absence was recorded before, the show that called this
        // goes on to the notifier and its exception reaches the caller.
        logger_.severe(QStringLiteral("Notification service initialization failed: ")
                       + describeException(std::current_exception()));
    }
}

QCoro::Task<> NotificationService::requestPermissions()
{
    try {
        co_await notifier_.requestPermission();
        logger_.info(QStringLiteral("Notification permissions request completed"));
    } catch (...) {
        logger_.warning(QStringLiteral("Failed to request notification permissions: ")
                        + describeException(std::current_exception()));
    }
}

// The address is taken by value because the coroutine may suspend and use it later, when the
// caller's string could be gone. The other show methods do the same with their texts.
QCoro::Task<> NotificationService::showServerStartedNotification(QString address, int port)
{
    if (!isInitialized_)
        co_await initialize();
    // Tested after the attempt above, since initialize is what sets or clears this flag.
    if (serverAbsent_)
        co_return;
    NotificationRequest request;
    request.id = kServerStartedId;
    request.title = QStringLiteral("Tavlimo server has started");
    request.body = QStringLiteral("Server address: http://") + address + QLatin1Char(':') + QString::number(port);
    request.channel = serverChannel();
    co_await notifier_.show(request);
    logger_.info(QStringLiteral("Server started notification displayed: ") + address + QLatin1Char(':')
                 + QString::number(port));
}

QCoro::Task<> NotificationService::showBackgroundTransferNotification(QString fileName, int activeTransfers)
{
    if (!isInitialized_)
        co_await initialize();
    if (serverAbsent_)
        co_return;
    const NotificationRequest request = backgroundTransferRequest(backgroundTransferBody(fileName, activeTransfers));
    co_await notifier_.show(request);
    logger_.info(QStringLiteral("Background transfer notification displayed: ") + request.body);
}

QCoro::Task<> NotificationService::updateBackgroundTransferNotification(QString body, int progress)
{
    if (!isInitialized_)
        co_await initialize();
    if (serverAbsent_)
        co_return;
    NotificationRequest request = backgroundTransferRequest(body);
    // Values outside the range are pulled to its ends: 120 becomes 100 and -5 becomes 0. The first
    // background notification leaves progress at its default; only updates set it.
    request.progress = std::clamp(progress, 0, 100);
    co_await notifier_.show(request);
    logger_.info(QStringLiteral("Background transfer notification updated: ") + body);
}

QCoro::Task<> NotificationService::cancelBackgroundTransferNotification()
{
    // Cancelling does not start an initialisation of its own. A failure of the cancel call below
    // reaches the caller.
    if (!isInitialized_)
        co_return;
    co_await notifier_.cancel(kBackgroundTransferId);
    logger_.info(QStringLiteral("Background transfer notification canceled"));
}

QCoro::Task<> NotificationService::showClipboardSecurityNotification(QString body, QString title)
{
    try {
        if (!isInitialized_)
            co_await initialize();
        // Testing for success rather than for an absent server covers both kinds of initialisation
        // failure, so in either case nothing is shown.
        if (isInitialized_) {
            NotificationRequest request;
            request.id = kClipboardSecurityId;
            request.title = title;
            request.body = body;
            request.channel = clipboardChannel();
            // This is the only request that changes the badge setting; the others keep the
            // default.
            request.badge = false;
            co_await notifier_.show(request);
        }
    } catch (...) {
        logger_.warning(QStringLiteral("Clipboard security notification failed: ")
                        + describeException(std::current_exception()));
    }
}

// A response is only logged and leads to no action. An empty payload is written as "null" so that
// the log line does not end in a bare comma.
void NotificationService::onDidReceiveNotificationResponse(int id, const QString& payload)
{
    logger_.info(QStringLiteral("User responded to notification: ") + QString::number(id) + QStringLiteral(", ")
                 + (payload.isEmpty() ? QStringLiteral("null") : payload));
}

} // namespace tavlimo
