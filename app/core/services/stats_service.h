#pragma once

#include "app/core/utils/logger.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace tavlimo {

// The application's analytics facade. Until the telemetry package is part of the build it
// records nothing; every call is safe to make at any time and never raises.
class StatsService {
public:
    static StatsService& instance();

    QCoro::Task<> initialize();
    bool initialized() const { return initialized_; }

    void trackConnectionVerifyFailed(std::optional<QString> deviceType, QString reason,
                                     std::optional<qint64> attempts = std::nullopt);
    void trackConnectionVerifySuccess(std::optional<QString> deviceType, bool isTrustedDevice);
    void trackReceiveText(qint64 textLength);
    void trackReceiveFile(qint64 fileSize, std::optional<QString> fileType);
    void trackSendFile(qint64 fileSize, std::optional<QString> fileType);

private:
    Logger logger_{QStringLiteral("StatsService")};
    bool initialized_ = false;
};

} // namespace tavlimo
