/*
 * Keeps a notification in step with the file transfers that run in the background. A status change
 * from the server, or a direct call, starts or stops the task; while it runs, a repeating timer
 * recounts the active transfers, refreshes the notification and ends the task once none are left.
 * The running flag makes repeated signals harmless, and the count is refreshed on each signal and
 * tick. Call initialize first, since it registers the server callback. Failures are logged inside
 * the task's own steps, so a notification problem does not end the monitoring.
 */
#include "app/core/services/background_transfer_manager.h"

#include "app/core/services/file_service/file_service.h"
#include "app/core/services/file_service/file_transfer_manager.h"
#include "app/core/services/notification_service.h"
#include "app/core/services/web_server_service.h"
#include "app/core/utils/async.h"

namespace tavlimo {

namespace {

// A job counts as finished in the notification once this share of its chunks is through.
constexpr double kFinishedShare = 0.999;

double progressOf(const FileTransferJob& job)
{
    // The result is a share of one, not a percentage; both users multiply by 100 themselves.
    return job.isSend() ? job.sendProgress() : job.receiveProgress();
}

} // namespace

BackgroundTransferManager::BackgroundTransferManager(Collaborators c, QObject* parent)
    : QObject(parent), server_(c.server), transfers_(c.transfers), notifications_(c.notifications), clock_(c.clock)
{
}

BackgroundTransferManager::~BackgroundTransferManager() = default;

BackgroundTransferManager& BackgroundTransferManager::instance()
{
    // Allocated once and never deleted, so its destructor does not run during static teardown,
    // when the services it refers to may be gone.
    static BackgroundTransferManager* manager = new BackgroundTransferManager(
        Collaborators{WebServerService::instance(), FileService::instance().transfers(),
                      NotificationService::instance(), Clock::system()});
    return *manager;
}

QCoro::Task<> BackgroundTransferManager::initialize()
{
    server_.addBackgroundTransferCallback(
        [this](bool active) {
            // The callback is a plain function and cannot await, so the work runs detached and its
            // failures go to the log.
            startDetached(handleStatusChange(active), logger_, QStringLiteral("处理后台传输状态失败: "));
        },
        this);
    logger_.info(QStringLiteral("后台传输管理器已初始化，已注册传输状态回调"));
    co_return;
}

QCoro::Task<> BackgroundTransferManager::handleStatusChange(bool active)
{
    // Only a change of state acts: a second "active" while running, or "inactive" while stopped,
    // just refreshes the count below.
    if (active && !running_)
        co_await startBackgroundTask();
    else if (!active && running_)
        co_await stopBackgroundTask();
    updateActivityStatus();
}

void BackgroundTransferManager::onTransferStatusChanged(bool transfersInBackground)
{
    // Same transitions as handleStatusChange, but for a caller that cannot await; the count may
    // therefore be refreshed before the start or stop has finished.
    if (transfersInBackground && !running_)
        startDetached(startBackgroundTask(), logger_, QStringLiteral("启动后台传输任务失败: "));
    else if (!transfersInBackground && running_)
        startDetached(stopBackgroundTask(), logger_, QStringLiteral("停止后台传输任务失败: "));
    updateActivityStatus();
}

void BackgroundTransferManager::updateActivityStatus()
{
    activeTransferCount_ = int(transfers_.getActiveTransfers().size());
    logger_.info(QStringLiteral("活动传输数量: %1").arg(activeTransferCount_));
}

QCoro::Task<> BackgroundTransferManager::startBackgroundTask()
{
    if (running_)
        co_return;
    try {
        logger_.info(QStringLiteral("启动后台传输任务"));
        // This call catches its own failures, so monitoring starts even when the notification
        // could not be shown.
        co_await showBackgroundTransferNotification();
        monitorTimer_.reset();
        monitorTimer_ = clock_.schedule(
            kMonitorInterval,
            [this] {
                startDetached(monitorBackgroundTransfers(), logger_, QStringLiteral("监控后台传输时出错: "));
            },
            true);
        logger_.info(QStringLiteral("后台传输监控已启动（每 5 秒）"));
        // Set last: if scheduling throws, the flag stays false and a later signal can try again.
        running_ = true;
        logger_.info(QStringLiteral("后台传输任务已启动"));
    } catch (...) {
        logger_.severe(QStringLiteral("启动后台传输任务失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> BackgroundTransferManager::stopBackgroundTask()
{
    if (!running_)
        co_return;
    try {
        logger_.info(QStringLiteral("停止后台传输任务"));
        // The timer goes before the await, so that no new tick refreshes the notification while it
        // is being cancelled.
        monitorTimer_.reset();
        co_await notifications_.cancelBackgroundTransferNotification();
        running_ = false;
        logger_.info(QStringLiteral("后台传输任务已停止"));
    } catch (...) {
        logger_.severe(QStringLiteral("停止后台传输任务失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> BackgroundTransferManager::monitorBackgroundTransfers()
{
    try {
        updateActivityStatus();
        // The task ends itself here even if no "inactive" signal arrives. The count is fresh
        // because it was updated just above.
        if (activeTransferCount_ == 0) {
            logger_.info(QStringLiteral("没有活动传输，停止后台传输任务"));
            co_await stopBackgroundTask();
            co_return;
        }
        logJobProgress();
        co_await updateBackgroundTransferNotification();
    } catch (...) {
        logger_.severe(QStringLiteral("监控后台传输时出错: ") + describeException(std::current_exception()));
    }
}

void BackgroundTransferManager::logJobProgress() const
{
    for (const QString& id : transfers_.getActiveTransfers()) {
        const auto job = transfers_.getJobByKey(id);
        // A job can be missing for a listed id; it is left out of the log.
        if (!job)
            continue;
        logger_.fine(QStringLiteral("后台传输 %1: %2%, 已发送 %3/%5, 已接收 %4/%5")
                         .arg(job->fileName())
                         .arg(progressOf(*job) * 100, 0, 'f', 1)
                         .arg(job->inFlightChunks().size())
                         .arg(job->receivedChunks().size())
                         .arg(job->totalChunks()));
    }
}

QCoro::Task<> BackgroundTransferManager::showBackgroundTransferNotification()
{
    try {
        const QStringList ids = transfers_.getActiveTransfers();
        QString text;
        if (ids.size() == 1) {
            const auto job = transfers_.getJobByKey(ids.first());
            // A single transfer is shown by its file name, or by a generic word if its job cannot
            // be found; any other number is shown as a count.
            text = job ? job->fileName() : QStringLiteral("文件");
        } else {
            text = QStringLiteral("正在传输%1个文件").arg(ids.size());
        }
        co_await notifications_.showBackgroundTransferNotification(text, int(ids.size()));
        logger_.info(QStringLiteral("后台传输通知: ") + text);
    } catch (...) {
        logger_.warning(QStringLiteral("显示后台传输通知失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> BackgroundTransferManager::updateBackgroundTransferNotification()
{
    try {
        const QStringList ids = transfers_.getActiveTransfers();
        // The list is read anew here, and returning on an empty one also protects the division by
        // its size below.
        if (ids.isEmpty()) {
            co_await notifications_.cancelBackgroundTransferNotification();
            co_return;
        }
        double sum = 0;
        int finished = 0;
        QString fileName;
        for (const QString& id : ids) {
            const auto job = transfers_.getJobByKey(id);
            if (!job)
                continue;
            sum += progressOf(*job);
            const qsizetype done = job->isSend() ? job->confirmedChunks().size() : job->receivedChunks().size();
            // With 1000 chunks, 999 done gives 0.999 and counts as finished, while 998 does not;
            // with 100 chunks all of them are needed. A job with no chunks is never counted, which
            // also avoids dividing by zero.
            if (job->totalChunks() > 0 && double(done) / double(job->totalChunks()) >= kFinishedShare)
                ++finished;
            if (fileName.isEmpty())
                fileName = job->fileName();
        }
        // The mean weighs each transfer equally, whatever its size: shares of 0.5 and 1.0 sum to
        // 1.5, and 1.5 / 2 * 100 gives 75.
        const double percentage = sum / double(ids.size()) * 100;
        const QString shown = QString::number(percentage, 'f', 1);
        const QString body = ids.size() == 1
                                 ? QStringLiteral("正在传输: %1 (%2%)").arg(fileName, shown)
                                 : QStringLiteral("正在传输%1个文件, 已完成%2个 (%3%)").arg(ids.size()).arg(finished).arg(shown);
        // The cast cuts the fraction while the text is rounded: 99.96 appears as "100.0" but is
        // passed as 99.
        co_await notifications_.updateBackgroundTransferNotification(body, int(percentage));
        logger_.fine(QStringLiteral("后台传输通知已更新: ") + body);
    } catch (...) {
        logger_.warning(QStringLiteral("更新后台传输通知失败: ") + describeException(std::current_exception()));
    }
}

void BackgroundTransferManager::dispose()
{
    monitorTimer_.reset();
    // The stop runs detached and uses this object, which must stay alive until it ends. When
    // nothing is running it returns at once.
    startDetached(stopBackgroundTask(), logger_, QStringLiteral("停止后台传输任务失败: "));
}

} // namespace tavlimo
