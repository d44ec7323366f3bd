#pragma once

#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace tavlimo {

namespace telemetry {
class VobrinStatus;
}

// The application's analytics facade and its only door to the telemetry package. Start-up
// awaits initialize; everyone else calls the typed event methods and moves on: they return at
// once, send in the background, log their own failures and never raise. Before initialize has
// succeeded (or when no telemetry service is configured) every event is dropped.
class StatsService {
public:
    // Where the package comes from: production creates the process-wide one for the configured
    // service; tests hand in their own.
    struct Telemetry {
        // The package once it exists, else nullptr.
        std::function<telemetry::VobrinStatus*()> instance;
        // Creates and starts it; returns without one when no service is configured.
        std::function<QCoro::Task<>()> init;
    };

    explicit StatsService(Telemetry telemetry);
    static StatsService& instance();

    QCoro::Task<> initialize();
    // True once initialize has started the package: events are sent from then on.
    bool initialized() const { return ready_; }

    // Connection verification: `reason` is one of "trusted_device_challenge_failed",
    // "account_attest_failed", "user_rejected", "timeout", "too_many_attempts", "code_mismatch".
    void trackConnectionVerifyFailed(std::optional<QString> deviceType, QString reason,
                                     std::optional<qint64> attempts = std::nullopt);
    void trackConnectionVerifySuccess(std::optional<QString> deviceType, bool isTrustedDevice);
    // Files: the size in bytes and fileTypeOf(the file name).
    void trackReceiveFile(qint64 fileSize, std::optional<QString> fileType);
    void trackSendFile(qint64 fileSize, std::optional<QString> fileType);
    // Texts: the length in UTF-16 code units (QString::size()).
    void trackReceiveText(qint64 textLength);
    void trackSendText(qint64 textLength);
    // Sign-in: on failure the name of the AuthErrorType value ("invalidCredentials").
    void trackLoginResult(std::optional<QString> errorCode, bool success);
    // The maker's app list: position "account_page" or "apps_screen".
    void trackPromoImpression(QString position);
    void trackPromoTap(QString appId, QString position);

    // The device type as reported: trimmed and lower-cased when it is a known one, "other" when
    // it is not, none when it is absent or blank.
    static std::optional<QString> safeDeviceType(const std::optional<QString>& deviceType);
    // A file name's extension, lower-cased and without its dot; none when it has none.
    static std::optional<QString> fileTypeOf(const QString& fileName);

private:
    void track(QString category, QString name, Json properties, QString successLog, QString failureLog);
    QCoro::Task<> send(QString category, QString name, Json properties, QString successLog, QString failureLog);

    Telemetry telemetry_;
    bool ready_ = false;
    Logger logger_{QStringLiteral("StatsService")};
};

} // namespace tavlimo
