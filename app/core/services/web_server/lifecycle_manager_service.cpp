/*
 * Decides what the LAN server does as the application moves between foreground and background and
 * as the network goes and returns. Lifecycle states enter through an observer and run as a
 * detached coroutine, while network signals go to two slots. On the way out, running transfers
 * switch the server, engine, peers, callbacks and notification into background mode; on the way
 * back that mode is undone or the server is restarted. Three flags carry the state between events:
 * one for a window seen, one for being in the background, one for background mode. Nothing arrives
 * until registerLifecycleObserver has been called.
 */
#include "app/core/services/web_server/lifecycle_manager_service.h"

#include "app/core/services/file_service/file_transfer_manager.h"
#include "app/core/services/network_connectivity_service.h"
#include "app/core/services/notification_service.h"
#include "app/core/utils/async.h"
#include "app/core/utils/iso_time.h"

namespace tavlimo {

namespace {

using runtime::AppLifecycleState;

// The engine's window and time-out as the peers should expect them.
constexpr int kBackgroundTransferTimeoutMs = 60000;
constexpr int kForegroundTransferTimeoutMs = 30000;
constexpr int kBackgroundMaxConcurrentChunks = 2;
constexpr int kForegroundMaxConcurrentChunks = 3;

// Shown in the notification when there is no single file to name: several transfers, or one whose
// job cannot be found.
const QString kFallbackFileName = QStringLiteral("文件");

} // namespace

// Only stores the collaborators. The pointers and references are not owned, so what they refer to
// must outlive this object.
LifecycleManagerService::LifecycleManagerService(Collaborators c, QObject* parent)
    : QObject(parent), server_(std::move(c.server)), transfers_(c.transfers), notifications_(c.notifications),
      connectivity_(c.connectivity), lifecycle_(c.lifecycle), clock_(c.clock)
{
}

LifecycleManagerService::~LifecycleManagerService()
{
    // The binding holds a plain pointer to this observer, so it has to be withdrawn before the
    // object goes.
    dispose();
}

// Built from its arguments alone, so the caller supplies the clock and device id. With
// isBackground true the peers read a time-out of 60000 and 2 chunks, with false 30000 and 3. These
// values only announce; the engine itself is switched in setEngineBackgroundMode.
Json LifecycleManagerService::backgroundModeStatus(bool isBackground, const QString& senderId, const QDateTime& now)
{
    Json message = Json::object();
    message["type"] = "background_mode_status";
    message["protocolVersion"] = "1.0";
    message["isBackground"] = isBackground;
    message["timestamp"] = json::toStd(iso_time::formatLocal(now));
    message["senderId"] = json::toStd(senderId);
    message["transferTimeout"] = isBackground ? kBackgroundTransferTimeoutMs : kForegroundTransferTimeoutMs;
    message["maxConcurrentChunks"] = isBackground ? kBackgroundMaxConcurrentChunks : kForegroundMaxConcurrentChunks;
    return message;
}

void LifecycleManagerService::registerLifecycleObserver()
{
    if (lifecycle_) {
        try {
            // Removing first keeps a repeated call from registering this object twice. A failed
            // removal is only logged, so the registration below still happens.
            lifecycle_->removeObserver(this);
        } catch (...) {
            logger_.fine(QStringLiteral("移除生命周期观察者失败: ") + describeException(std::current_exception()));
        }
        lifecycle_->addObserver(this);
    }
    // Dropping the old connections first means a second call does not make each network signal
    // arrive twice.
    disconnect(statusSubscription_);
    disconnect(changeSubscription_);
    statusSubscription_ = connect(&connectivity_, &NetworkConnectivityService::networkStatusChanged, this,
                                  &LifecycleManagerService::onNetworkStatus);
    changeSubscription_ = connect(&connectivity_, &NetworkConnectivityService::networkChanged, this,
                                  &LifecycleManagerService::onNetworkChange);
}

void LifecycleManagerService::dispose()
{
    if (lifecycle_)
        lifecycle_->removeObserver(this);
    disconnect(statusSubscription_);
    disconnect(changeSubscription_);
}

void LifecycleManagerService::didChangeAppLifecycleState(AppLifecycleState state)
{
    startDetached(handleLifecycleState(state), logger_, QStringLiteral("处理生命周期状态失败: "));
}

// A start-up trace: paused is ignored because the window was not seen yet, and resumed only marks
// it seen. A later paused enters the background, a second paused does nothing, and the next
// resumed counts as the return.
QCoro::Task<> LifecycleManagerService::handleLifecycleState(AppLifecycleState state)
{
    logger_.info(QStringLiteral("应用生命周期状态变化: ") + runtime::lifecycleStateText(state));
    if (state == AppLifecycleState::Detached) {
        inBackground_ = false;
        // Callbacks hear this before the stop is awaited, so they are told even if stopping takes
        // long or fails.
        notifyBackgroundTransferCallbacks(false);
        try {
            co_await server_.stop(false);
        } catch (...) {
            logger_.severe(QStringLiteral("停止服务器失败: ") + describeException(std::current_exception()));
        }
        co_return;
    }
    if (state == AppLifecycleState::Resumed) {
        // Only a return counts: the window's first show after start-up (which passes through
        // paused and hidden on its way) is no way back from the background.
        if (!inBackground_) {
            seenOnScreen_ = true;
            co_return;
        }
        // Cleared before the first await, so another resumed arriving while the server restarts
        // takes the early exit above.
        inBackground_ = false;
        // Back in the foreground nothing runs in the background any more, running transfers or
        // not: the notification that asks the user to come back has to go.
        notifyBackgroundTransferCallbacks(false);
        co_await handleIntelligentResume();
        // Runs once the resume work has finished. A failed restart is caught further down, so
        // these callbacks are still told.
        notifyResumed();
        co_return;
    }
    if (state == AppLifecycleState::Inactive) {
        // Another application has the focus: a glance elsewhere, not the background.
        seenOnScreen_ = true;
        co_return;
    }
    if (state == AppLifecycleState::Paused && seenOnScreen_ && !inBackground_) {
        // Set even when enterBackground then finds nothing to do, because the next resumed must
        // still count as a return.
        inBackground_ = true;
        co_await enterBackground();
    }
}

QCoro::Task<> LifecycleManagerService::enterBackground()
{
    if (!server_.isRunning())
        co_return;
    // Without transfers the server is not stopped here; it merely stays out of background mode,
    // and the return restarts it if nothing is connected.
    if (!hasActiveTransfers()) {
        backgroundMode_ = false;
        notifyBackgroundTransferCallbacks(false);
        co_return;
    }
    logger_.info(QStringLiteral("进入后台，传输进行中，服务器保持运行"));
    backgroundMode_ = true;
    broadcastBackgroundModeStatus(true);
    setEngineBackgroundMode(true);
    notifyBackgroundTransferCallbacks(true);
    co_await showBackgroundTransferNotification();
}

QCoro::Task<> LifecycleManagerService::handleIntelligentResume()
{
    // Back in the foreground the engine runs at full speed again, also while peers stay
    // connected: on a desktop they always do, and keeping the background settings for them
    // would leave every transfer throttled after a single trip to the tray.
    const int connections = server_.connectionCount();
    // With 0 connections but background mode on, the server is kept, since it was held up for a
    // transfer. Only 0 connections with the mode off leads to the restart below.
    if (connections > 0 || backgroundMode_) {
        if (connections > 0)
            logger_.info(QStringLiteral("回到前台：仍有 %1 个连接，服务器保持运行").arg(connections));
        else
            logger_.info(QStringLiteral("回到前台：退出后台模式"));
        backgroundMode_ = false;
        broadcastBackgroundModeStatus(false);
        setEngineBackgroundMode(false);
        co_return;
    }
    co_await restartServerSafely();
    // Sent after the restart attempt. The engine needs no reset on this path, as it is throttled
    // only together with background mode.
    broadcastBackgroundModeStatus(false);
}

bool LifecycleManagerService::hasActiveTransfers() const
{
    if (!transfers_)
        return false;
    try {
        const QStringList ids = transfers_->getActiveTransfers();
        bool active = false;
        for (const QString& id : ids) {
            const auto job = transfers_->getJobByKey(id);
            // An id without a job does not count, so a list of nothing but such ids yields false.
            if (!job) {
                logger_.warning(QStringLiteral("找不到传输任务: ") + id);
                continue;
            }
            // A job is idle only if it is cancelled and has no chunks pending or in flight. In any
            // other status it counts as active, even with both lists empty.
            const bool idle = job->inFlightChunks().isEmpty() && job->pendingChunks().isEmpty()
                              && job->status() == FileMessageStatus::cancelled;
            logger_.info(QStringLiteral("传输任务 %1: 进度 %2%, 已接收 %3/%4 块, 待发送 %5, 已发送 %6, 状态 %7")
                             .arg(job->fileName())
                             .arg((job->isSend() ? job->sendProgress() : job->receiveProgress()) * 100, 0, 'f', 1)
                             .arg(job->receivedChunks().size())
                             .arg(job->totalChunks())
                             .arg(job->pendingChunks().size())
                             .arg(job->inFlightChunks().size())
                             .arg(logText(job->status())));
            // The loop goes on after the first active job so that each one gets its log line.
            active = active || !idle;
        }
        return active;
    } catch (...) {
        // Keeping the server up for a transfer that has ended costs less than losing one that runs.
        logger_.warning(QStringLiteral("检查活动传输失败: ") + describeException(std::current_exception()));
        return true;
    }
}

void LifecycleManagerService::notifyBackgroundTransferCallbacks(bool active)
{
    // Each throwing callback is reported through this lambda, so one failure neither stops the
    // others nor reaches the lifecycle code.
    backgroundTransferCallbacks_.run(
        [this](const std::exception_ptr& error) {
            logger_.warning(QStringLiteral("后台传输回调失败: ") + describeException(error));
        },
        active);
}

void LifecycleManagerService::notifyResumed()
{
    resumedCallbacks_.run([this](const std::exception_ptr& error) {
        logger_.warning(QStringLiteral("恢复回调失败: ") + describeException(error));
    });
}

void LifecycleManagerService::broadcastBackgroundModeStatus(bool isBackground)
{
    // A failure ends here, so the engine switch and callbacks that follow in the callers still
    // run.
    try {
        server_.broadcast(backgroundModeStatus(isBackground, server_.serverDeviceId(), clock_.now()));
    } catch (...) {
        logger_.warning(QStringLiteral("广播后台模式状态失败: ") + describeException(std::current_exception()));
    }
}

void LifecycleManagerService::setEngineBackgroundMode(bool background)
{
    if (!transfers_)
        return;
    try {
        transfers_->setBackgroundMode(background);
    } catch (...) {
        logger_.warning(QStringLiteral("切换传输后台模式失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> LifecycleManagerService::showBackgroundTransferNotification()
{
    try {
        // The list is read again, as it may have emptied since the check in enterBackground. One
        // id shows its file name; three ids show the fallback name with the count 3.
        const QStringList ids = transfers_ ? transfers_->getActiveTransfers() : QStringList();
        if (ids.isEmpty())
            co_return;
        QString name = kFallbackFileName;
        if (ids.size() == 1) {
            if (const auto job = transfers_->getJobByKey(ids.first()))
                name = job->fileName();
        }
        co_await notifications_.showBackgroundTransferNotification(name, int(ids.size()));
    } catch (...) {
        logger_.warning(QStringLiteral("显示后台传输通知失败: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> LifecycleManagerService::restartServerSafely()
{
    try {
        // Awaited inside the try, so a failure during the restart is caught here too and callers
        // carry on.
        co_await server_.restart();
    } catch (...) {
        logger_.severe(QStringLiteral("重启服务器失败: ") + describeException(std::current_exception()));
    }
}

void LifecycleManagerService::onNetworkStatus(NetworkStatus status)
{
    logger_.info(QStringLiteral("网络状态变化: ") + networkStatusName(status));
    // Only a network that comes back restarts the server: the first report of a network that was
    // there all along arrives during start-up, before start-up starts the server itself.
    const bool cameBack = networkWasDown_ && status == NetworkStatus::connected;
    // Updated after cameBack was computed from the old value. For disconnected, unknown, connected
    // the flag goes true, stays true, then false, and only the last report counts as a return.
    if (status != NetworkStatus::unknown)
        networkWasDown_ = status == NetworkStatus::disconnected;
    if (cameBack && !server_.isRunning() && !backgroundMode_) {
        logger_.info(QStringLiteral("网络已恢复，重启服务器"));
        startDetached(restartServerSafely(), logger_, QStringLiteral("重启服务器失败: "));
    }
}

// Only logs; restarting after a lost network is decided in onNetworkStatus.
void LifecycleManagerService::onNetworkChange()
{
    if (server_.isRunning())
        logger_.info(QStringLiteral("检测到网络变化（服务器的重启由 HTTP 管理器负责）"));
}

} // namespace tavlimo
