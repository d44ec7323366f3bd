#pragma once

#include "app/core/services/web_server/admission/verification_request.h"
#include "app/core/utils/logger.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>

#include <functional>

class QQuickWindow;
class QObject;

namespace tavlimo {

class VerificationDialogViewModel;

// Shows the six-digit code in a modal dialog over the root window and keeps the dialog's rows
// current while connections come and go. The code verification drives every call; the user's
// only action is to reject all waiting connections (the code is accepted only by typing it on
// the other device).
class VerificationDialogService : public QObject {
    Q_OBJECT
public:
    using RejectCallback = std::function<void()>;

    static VerificationDialogService& instance();
    explicit VerificationDialogService(QObject* parent = nullptr);
    ~VerificationDialogService() override;

    // The root window stands for the root navigator: the shell installs it once it is built. The
    // dialog takes its texts from the window's locale and follows it when it changes.
    void setRootWindow(QQuickWindow* window);
    QQuickWindow* rootWindow() const { return rootWindow_; }
    void setDialogComponentUrl(const QUrl& url) { dialogUrl_ = url; }

    void showVerificationDialog(
        RejectCallback onReject, int pendingConnectionsCount, QList<VerificationRequest> requests, QString code);
    void updatePendingConnectionsCount(int count);
    void updatePendingDevices(QList<VerificationRequest> requests);
    void closeVerificationDialog();
    // A dialog is on screen.
    bool isDialogShown() const { return !currentDialog_.isNull(); }
    bool shouldShowDialog() const { return shouldShowDialog_; }

    int pendingConnectionsCount() const { return pendingConnectionsCount_; }
    const QList<VerificationRequest>& currentDevices() const { return currentDevices_; }
    VerificationDialogViewModel* viewModel() const { return viewModel_; }
    QObject* currentDialog() const { return currentDialog_; }

    // The dialog's reject button.
    void rejectFromDialog();

private:
    void showAfterFrame();
    void forgetDialogState();

    Logger logger_ { QStringLiteral("VerificationDialogService") };
    int pendingConnectionsCount_ = 0;
    RejectCallback rejectionCallback_;
    QList<VerificationRequest> currentDevices_;
    bool shouldShowDialog_ = false;
    QPointer<QQuickWindow> rootWindow_;
    QMetaObject::Connection localeConnection_;
    QPointer<QObject> currentDialog_;
    VerificationDialogViewModel* viewModel_ = nullptr;
    QUrl dialogUrl_ { QStringLiteral("qrc:/qt/qml/Tavlimo/VerificationDialog.qml") };
    int showGeneration_ = 0;
};

} // namespace tavlimo
