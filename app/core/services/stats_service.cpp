#include "app/core/services/stats_service.h"

#include "app/core/platform/preference_store.h"
#include "app/core/utils/async.h"
#include "app/telemetry/vobrin_status.h"
#include "app/telemetry/vobrin_status_config.h"

#include <QSet>

namespace tavlimo {

namespace {

QCoro::Task<> initProductionTelemetry(Logger logger)
{
    const std::optional<telemetry::VobrinStatusConfig> config
        = telemetry::VobrinStatusConfig::fromPreferences(PreferenceStore::instance());
    if (!config) {
        logger.info(QStringLiteral("No telemetry service is configured; usage events stay on this machine"));
        co_return;
    }
    co_await telemetry::VobrinStatus::init(telemetry::VobrinStatus::Environment::production(*config));
}

} // namespace

StatsService::StatsService(Telemetry telemetry) : telemetry_(std::move(telemetry)) {}

StatsService& StatsService::instance()
{
    static StatsService service(Telemetry{
        [] { return telemetry::VobrinStatus::existing(); },
        [] { return initProductionTelemetry(Logger(QStringLiteral("StatsService"))); },
    });
    return service;
}

QCoro::Task<> StatsService::initialize()
{
    const telemetry::VobrinStatus* existing = telemetry_.instance();
    if (!existing || !existing->isInitialized()) {
        try {
            co_await telemetry_.init();
        } catch (...) {
            logger_.warning(QStringLiteral("统计 SDK 初始化失败: ") + describeException(std::current_exception()));
            co_return;
        }
    }
    const telemetry::VobrinStatus* started = telemetry_.instance();
    ready_ = started && started->isInitialized();
}

std::optional<QString> StatsService::safeDeviceType(const std::optional<QString>& deviceType)
{
    if (!deviceType)
        return std::nullopt;
    const QString name = deviceType->trimmed().toLower();
    if (name.isEmpty())
        return std::nullopt;
    static const QSet<QString> known{
        QStringLiteral("web"),     QStringLiteral("phone"),   QStringLiteral("tablet"), QStringLiteral("desktop"),
        QStringLiteral("server"),  QStringLiteral("android"), QStringLiteral("ios"),    QStringLiteral("macos"),
        QStringLiteral("windows"), QStringLiteral("linux"),   QStringLiteral("fuchsia"), QStringLiteral("unknown"),
    };
    return known.contains(name) ? name : QStringLiteral("other");
}

std::optional<QString> StatsService::fileTypeOf(const QString& fileName)
{
    const qsizetype separator = std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\')));
    const QString name = fileName.mid(separator + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // ".bashrc" is a name, not an extension; "notes." has none.
    if (dot <= 0 || dot == name.size() - 1)
        return std::nullopt;
    return name.mid(dot + 1).toLower();
}

void StatsService::trackConnectionVerifyFailed(std::optional<QString> deviceType, QString reason,
                                               std::optional<qint64> attempts)
{
    Json properties = Json::object();
    properties["reason"] = json::toStd(reason);
    if (const std::optional<QString> type = safeDeviceType(deviceType))
        properties["device_type"] = json::toStd(*type);
    if (attempts)
        properties["attempts"] = *attempts;
    track(QStringLiteral("connection"), QStringLiteral("connection_verify_failed"), std::move(properties),
          QStringLiteral("Tracked connection_verify_failed event: ") + reason,
          QStringLiteral("Failed to track connection_verify_failed event: "));
}

void StatsService::trackConnectionVerifySuccess(std::optional<QString> deviceType, bool isTrustedDevice)
{
    Json properties = Json::object();
    if (const std::optional<QString> type = safeDeviceType(deviceType))
        properties["device_type"] = json::toStd(*type);
    properties["is_trusted_device"] = isTrustedDevice;
    track(QStringLiteral("connection"), QStringLiteral("connection_verify_success"), std::move(properties),
          QStringLiteral("Tracked connection_verify_success event"),
          QStringLiteral("Failed to track connection_verify_success event: "));
}

void StatsService::trackReceiveFile(qint64 fileSize, std::optional<QString> fileType)
{
    Json properties = Json::object();
    properties["file_size"] = fileSize;
    if (fileType)
        properties["file_type"] = json::toStd(*fileType);
    track(QStringLiteral("file_transfer"), QStringLiteral("receive_file"), std::move(properties),
          QStringLiteral("Tracked receive_file event"), QStringLiteral("Failed to track receive_file event: "));
}

void StatsService::trackSendFile(qint64 fileSize, std::optional<QString> fileType)
{
    Json properties = Json::object();
    properties["file_size"] = fileSize;
    if (fileType)
        properties["file_type"] = json::toStd(*fileType);
    track(QStringLiteral("file_transfer"), QStringLiteral("send_file"), std::move(properties),
          QStringLiteral("Tracked send_file event"), QStringLiteral("Failed to track send_file event: "));
}

void StatsService::trackReceiveText(qint64 textLength)
{
    track(QStringLiteral("message"), QStringLiteral("receive_text"), Json{{"text_length", textLength}},
          QStringLiteral("Tracked receive_text event"), QStringLiteral("Failed to track receive_text event: "));
}

void StatsService::trackSendText(qint64 textLength)
{
    track(QStringLiteral("message"), QStringLiteral("send_text"), Json{{"text_length", textLength}},
          QStringLiteral("Tracked send_text event"), QStringLiteral("Failed to track send_text event: "));
}

void StatsService::trackLoginResult(std::optional<QString> errorCode, bool success)
{
    Json properties = Json::object();
    properties["success"] = success;
    if (errorCode)
        properties["error_code"] = json::toStd(*errorCode);
    track(QStringLiteral("account"), QStringLiteral("account_login_result"), std::move(properties), {},
          QStringLiteral("Failed to track login result: "));
}

void StatsService::trackPromoImpression(QString position)
{
    track(QStringLiteral("account"), QStringLiteral("account_promo_impression"),
          Json{{"position", json::toStd(position)}}, {}, QStringLiteral("Failed to track promo impression: "));
}

void StatsService::trackPromoTap(QString appId, QString position)
{
    Json properties = Json::object();
    properties["app_id"] = json::toStd(appId);
    properties["position"] = json::toStd(position);
    track(QStringLiteral("account"), QStringLiteral("promo_row_tap"), std::move(properties), {},
          QStringLiteral("Failed to track promo tap: "));
}

void StatsService::track(QString category, QString name, Json properties, QString successLog, QString failureLog)
{
    // Dropped without a trace until the package runs: nothing is sent, queued or logged.
    if (!ready_)
        return;
    startDetached(send(std::move(category), std::move(name), std::move(properties), std::move(successLog),
                       std::move(failureLog)),
                  logger_, QStringLiteral("Failed to track event: "));
}

QCoro::Task<> StatsService::send(QString category, QString name, Json properties, QString successLog,
                                 QString failureLog)
{
    try {
        telemetry::VobrinStatus* telemetry = telemetry_.instance();
        if (!telemetry || !telemetry->isInitialized())
            co_return;
        co_await telemetry->track(std::move(category), std::move(name), std::move(properties));
        if (!successLog.isEmpty())
            logger_.fine(successLog);
    } catch (...) {
        logger_.warning(failureLog + describeException(std::current_exception()));
    }
}

} // namespace tavlimo
