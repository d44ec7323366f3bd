#include "app/core/startup/startup_stand_ins.h"


namespace tavlimo::standin {

PathManager& PathManager::instance()
{
    static PathManager manager;
    return manager;
}
QCoro::Task<> PathManager::init()
{
    co_return;
}

QCoro::Task<> MigrationService::runMigrations()
{
    co_return;
}

CryptoService& CryptoService::instance()
{
    static CryptoService service;
    return service;
}
QCoro::Task<> CryptoService::ensureReady()
{
    co_return;
}

AppReviewService& AppReviewService::instance()
{
    static AppReviewService service;
    return service;
}
QCoro::Task<> AppReviewService::initialize()
{
    co_return;
}

WebServerService& WebServerService::instance()
{
    static WebServerService service;
    return service;
}
void WebServerService::addBackgroundTransferCallback(std::function<void(bool)>) {}

ChangelogService& ChangelogService::instance()
{
    static ChangelogService service;
    return service;
}
QCoro::Task<bool> ChangelogService::shouldShowChangelog()
{
    co_return false;
}
QCoro::Task<QString> ChangelogService::getCurrentVersion()
{
    co_return QStringLiteral(TAVLIMO_VERSION);
}
QCoro::Task<QString> ChangelogService::getChangelogContent(QString, QString)
{
    co_return QString();
}
QCoro::Task<> ChangelogService::markChangelogAsShown(QString)
{
    co_return;
}

VerificationDialogService& VerificationDialogService::instance()
{
    static VerificationDialogService service;
    return service;
}

} // namespace tavlimo::standin
