/*
 * Keeps download tokens in memory and checks requests against them. generateToken stores a record
 * that ties a fresh UUID to a transfer, a device and a client address; validateToken finds the
 * record and compares all three with the request. Validation leaves the record in place, so a
 * token can be presented again until invalidateTokensForDevice erases those of its device.
 */
#include "app/core/services/download_token_manager.h"

#include "app/core/utils/constant_time.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"

namespace tavlimo {

QString toString(TokenValidationResult result)
{
    switch (result) {
    case TokenValidationResult::valid:
        return QStringLiteral("TokenValidationResult.valid");
    case TokenValidationResult::notFound:
        return QStringLiteral("TokenValidationResult.notFound");
    case TokenValidationResult::ipMismatch:
        return QStringLiteral("TokenValidationResult.ipMismatch");
    }
    return {};
}

DownloadTokenManager::DownloadTokenManager(Clock& clock)
    : clock_(clock)
{
}

DownloadTokenManager& DownloadTokenManager::instance()
{
    static DownloadTokenManager manager;
    return manager;
}

QString DownloadTokenManager::generateToken(
    const QString& transferId, const QString& deviceId, qint64 fileSize, const QString& clientAddress)
{
    const QString token = uuid::v4();
    tokens_[token] = DownloadToken { token, transferId, deviceId, clientAddress, fileSize };
    // The token itself is left out of the log, since it is what a client presents to be let in. A
    // size of 5242880 bytes is logged as 5.00 MB.
    logger_.info(QStringLiteral("Download token issued: transferId=%1, deviceId=%2, size=%3 MB, client=%4")
                     .arg(transferId, deviceId, QString::number(double(fileSize) / 1048576.0, 'f', 2), clientAddress));
    return token;
}

TokenValidationResult DownloadTokenManager::validateToken(
    const QString& token, const QString& clientAddress, const QString& transferId, const QString& deviceId) const
{
    // Looked up by a constant-time scan so that the time of a miss says nothing about how much
    // of a guessed token matched a real one.
    const QByteArray presented = token.toUtf8();
    const DownloadToken* record = nullptr;
    for (const auto& [key, value] : tokens_) {
        // There is no break on a match, so the time does not depend on where in the map the token
        // sits.
        if (constant_time::equals(key.toUtf8(), presented))
            record = &value;
    }
    if (!record) {
        logger_.warning(QStringLiteral("Download token not found (client=%1)").arg(clientAddress));
        return TokenValidationResult::notFound;
    }
    // Gives the same result as an unknown token, so the caller does not learn that the token
    // exists under other ids. This comes before the address check: a request wrong in both gets
    // notFound, not ipMismatch.
    if (record->transferId != transferId || record->deviceId != deviceId)
        return TokenValidationResult::notFound;
    // The addresses are compared as text, so the caller must pass the same written form that was
    // given to generateToken.
    if (record->clientAddress != clientAddress) {
        logger_.warning(QStringLiteral("Download token IP mismatch: expected %1, got %2")
                            .arg(record->clientAddress, clientAddress));
        return TokenValidationResult::ipMismatch;
    }
    logger_.info(QStringLiteral("Download token valid (client=%1)").arg(clientAddress));
    return TokenValidationResult::valid;
}

void DownloadTokenManager::invalidateTokensForDevice(const QString& deviceId)
{
    int removed = 0;
    for (auto it = tokens_.begin(); it != tokens_.end();) {
        if (it->second.deviceId == deviceId) {
            // Erasing invalidates the iterator, so the loop continues from the one erase returns
            // and advances by itself only when the record stays.
            it = tokens_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    if (removed > 0)
        logger_.info(QStringLiteral("Removed %1 download token(s) of device %2: its WebSocket connection ended")
                         .arg(removed)
                         .arg(deviceId));
}

Json DownloadTokenManager::getStats() const
{
    Json stats = Json::object();
    // Both counts are the map's size, because invalidating a token erases its record instead of
    // marking it.
    stats["totalTokens"] = tokens_.size();
    stats["validTokens"] = tokens_.size();
    stats["timestamp"] = iso_time::formatLocal(clock_.now()).toStdString();
    return stats;
}

QString DownloadTokenManager::toString() const
{
    return QStringLiteral("DownloadTokenManager(活跃令牌: %1)").arg(tokens_.size());
}

} // namespace tavlimo
