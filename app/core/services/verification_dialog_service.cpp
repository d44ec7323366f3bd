/*
 * Puts a QML dialog over the root window and feeds it through a view model that is a child of the
 * service. A show request stores its data at once but creates the dialog after the next frame, so
 * a close that comes in between cancels it. Once the dialog exists, count and device updates go to
 * the view model and a change of language renews its texts. Rejecting and closing both let go of
 * the dialog before it is deleted.
 */
#include "app/core/services/verification_dialog_service.h"

#include "app/core/utils/window_engine.h"
#include "app/core/services/verification_dialog_view_model.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/window_locale_watcher.h"

#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace tavlimo {

VerificationDialogService& VerificationDialogService::instance()
{
    // Allocated once and not freed, so the QObject members are not torn down during static
    // destruction, when the application object may be gone.
    static VerificationDialogService* service = new VerificationDialogService();
    return *service;
}

VerificationDialogService::VerificationDialogService(QObject* parent)
    : QObject(parent)
    , viewModel_(new VerificationDialogViewModel(this))
{
    viewModel_->setRejectHandler([this] { rejectFromDialog(); });
}

VerificationDialogService::~VerificationDialogService()
{
    // The dialog belongs to the window's content item; if that has deleted it already, the
    // QPointer is null and nothing is deleted twice.
    if (currentDialog_)
        delete currentDialog_.data();
}

void VerificationDialogService::setRootWindow(QQuickWindow* window)
{
    rootWindow_ = window;
    // Drops the link to the previous window first, so that after a second call just one watcher
    // drives the dialog.
    disconnect(localeConnection_);
    if (WindowLocaleWatcher* watcher = WindowLocaleWatcher::forWindow(window)) {
        // An open dialog re-renders in the language the user just picked.
        localeConnection_ = connect(watcher, &WindowLocaleWatcher::localeChanged, this, [this] {
            if (isDialogShown())
                viewModel_->setLocalizations(AppLocalizations::of(rootWindow_));
        });
    }
}

void VerificationDialogService::showVerificationDialog(
    RejectCallback onReject, int pendingConnectionsCount, QList<VerificationRequest> requests, QString code)
{
    pendingConnectionsCount_ = pendingConnectionsCount;
    rejectionCallback_ = std::move(onReject);
    currentDevices_ = std::move(requests);
    shouldShowDialog_ = true;
    viewModel_->setCode(code);
    viewModel_->setDevices(currentDevices_);
    // Has to follow setDevices, which overwrites the count with the number of rows: two requests
    // with a count of 3 must end as 3.
    viewModel_->setPendingCount(pendingConnectionsCount_);
    // Outdates a show that is still waiting: if a second call makes this 2, the callback holding 1
    // finds a mismatch and does nothing.
    const int generation = ++showGeneration_;
    auto afterFrame = [this, generation] {
        if (generation == showGeneration_)
            showAfterFrame();
    };
    // A window that is not exposed may swap no frame at all, so that case goes through the event
    // loop instead of waiting for one.
    if (rootWindow_ && rootWindow_->isExposed()) {
        // Shared because the callback needs the handle of its own connection, which exists after
        // connect returns; with it the callback disconnects itself and runs for one frame.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(
            rootWindow_, &QQuickWindow::frameSwapped, this,
            [connection, afterFrame] {
                QObject::disconnect(*connection);
                afterFrame();
            },
            Qt::QueuedConnection);
        // An idle scene need not render again by itself, and without a frame the dialog would not
        // come up.
        rootWindow_->update();
    } else {
        QMetaObject::invokeMethod(this, afterFrame, Qt::QueuedConnection);
    }
}

void VerificationDialogService::showAfterFrame()
{
    if (!shouldShowDialog_) {
        logger_.info(QStringLiteral("对话框显示被取消（连接已断开）"));
        return;
    }
    QQmlEngine* engine = rootWindow_ ? engineOfWindow(rootWindow_) : nullptr;
    if (!rootWindow_ || !engine || !rootWindow_->contentItem()) {
        logger_.warning(QStringLiteral("没有可用的界面上下文，无法显示验证码对话框"));
        shouldShowDialog_ = false;
        return;
    }
    const AppLocalizations* texts = AppLocalizations::of(rootWindow_);
    if (!texts)
        logger_.warning(QStringLiteral("根窗口没有本地化文本表，验证码对话框使用英文"));
    viewModel_->setLocalizations(texts);
    QQmlComponent component(engine, dialogUrl_);
    QObject* dialog = component.createWithInitialProperties(
        { { QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(viewModel_) },
            { QStringLiteral("parent"), QVariant::fromValue<QObject*>(rootWindow_->contentItem()) } });
    if (!dialog) {
        logger_.warning(QStringLiteral("验证码对话框加载失败: ") + component.errorString());
        shouldShowDialog_ = false;
        return;
    }
    // Gives the content item ownership, so the dialog goes away with the window and currentDialog_
    // turns null.
    dialog->setParent(rootWindow_->contentItem());
    currentDialog_ = dialog;
    QMetaObject::invokeMethod(dialog, "open");
}

void VerificationDialogService::updatePendingConnectionsCount(int count)
{
    pendingConnectionsCount_ = count;
    if (isDialogShown())
        viewModel_->setPendingCount(count);
}

void VerificationDialogService::updatePendingDevices(QList<VerificationRequest> requests)
{
    currentDevices_ = std::move(requests);
    if (isDialogShown())
        viewModel_->setDevices(currentDevices_);
}

void VerificationDialogService::closeVerificationDialog()
{
    shouldShowDialog_ = false;
    if (!currentDialog_) {
        logger_.info(QStringLiteral("对话框尚未显示，已取消显示标志"));
        forgetDialogState();
        return;
    }
    QObject* dialog = currentDialog_;
    if (!QMetaObject::invokeMethod(dialog, "close"))
        logger_.warning(QStringLiteral("关闭验证码对话框时发生错误: ") + QStringLiteral("close failed"));
    // Deferred, because the call may come from a handler that is still running inside the dialog.
    dialog->deleteLater();
    forgetDialogState();
}

void VerificationDialogService::rejectFromDialog()
{
    // A copy, since the callback may lead to closeVerificationDialog, which empties
    // rejectionCallback_ while it would still be executing. Clearing currentDialog_ beforehand
    // keeps that nested call from closing the same dialog again.
    RejectCallback callback = rejectionCallback_;
    QObject* dialog = currentDialog_;
    currentDialog_ = nullptr;
    if (dialog) {
        QMetaObject::invokeMethod(dialog, "close");
        dialog->deleteLater();
    }
    if (callback)
        callback();
}

void VerificationDialogService::forgetDialogState()
{
    currentDialog_ = nullptr;
    rejectionCallback_ = nullptr;
    currentDevices_.clear();
}

} // namespace tavlimo
