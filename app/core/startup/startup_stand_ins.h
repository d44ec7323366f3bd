#pragma once

// Temporary stand-ins for services that start-up and the root view call and that are being
// built elsewhere. Each keeps the name and call shape of the real service in its own
// namespace, so nothing collides when the real one arrives; production_startup_steps.cpp and
// production_root_view_services.cpp are the only users and switch over one by one.

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>

class QQuickWindow;

namespace tavlimo::standin {

class PathManager {
public:
    static PathManager& instance();
    QCoro::Task<> init();
};

class MigrationService {
public:
    static QCoro::Task<> runMigrations();
};

class CryptoService {
public:
    static CryptoService& instance();
    QCoro::Task<> ensureReady();
};

class AppReviewService {
public:
    static AppReviewService& instance();
    QCoro::Task<> initialize();
};

// Only the background-transfer callback list, which the server facade does not have yet.
class WebServerService {
public:
    static WebServerService& instance();
    void addBackgroundTransferCallback(std::function<void(bool)> callback);
};

class ChangelogService {
public:
    static ChangelogService& instance();
    QCoro::Task<bool> shouldShowChangelog();
    QCoro::Task<QString> getCurrentVersion();
    QCoro::Task<QString> getChangelogContent(QString version, QString language);
    QCoro::Task<> markChangelogAsShown(QString version);
};

class VerificationDialogService {
public:
    static VerificationDialogService& instance();
    void setRootWindow(QQuickWindow* window) { rootWindow_ = window; }
    QQuickWindow* rootWindow() const { return rootWindow_; }

private:
    QQuickWindow* rootWindow_ = nullptr;
};

} // namespace tavlimo::standin
