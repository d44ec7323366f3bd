#pragma once

#include "app/core/utils/clock.h"
#include "app/core/utils/json.h"
#include "app/core/utils/logger.h"

#include <QString>

#include <map>

namespace tavlimo {

struct DownloadToken {
    QString token;
    QString transferId;
    QString deviceId;
    QString clientAddress;
    qint64 fileSize = 0;
};

enum class TokenValidationResult { valid, notFound, ipMismatch };

QString toString(TokenValidationResult result);

// Tokens of the browser download links: each opens one transfer's file for one device from one
// network address, as often as needed, until the device's last connection ends. Token texts
// never reach the log.
class DownloadTokenManager {
public:
    explicit DownloadTokenManager(Clock& clock = Clock::system());

    static DownloadTokenManager& instance();

    QString generateToken(
        const QString& transferId, const QString& deviceId, qint64 fileSize, const QString& clientAddress);
    TokenValidationResult validateToken(
        const QString& token, const QString& clientAddress, const QString& transferId, const QString& deviceId) const;
    void invalidateTokensForDevice(const QString& deviceId);
    Json getStats() const;
    QString toString() const;

private:
    Clock& clock_;
    Logger logger_ { QStringLiteral("DownloadTokenManager") };
    std::map<QString, DownloadToken> tokens_;
};

} // namespace tavlimo
