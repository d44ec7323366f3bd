#pragma once

#include "app/core/services/account/account_attestation.h"
#include "app/core/utils/logger.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

class QWebSocket;

namespace tavlimo {

// The listening side of same-account attestation. Without a signed-in account no session is
// ever opened, so every socket goes the ordinary admission roads.
class ServerAttestCoordinator {
public:
    static ServerAttestCoordinator& instance();

    std::optional<int> registerSocket(const QString& claimedDeviceId, QWebSocket* socket);
    QCoro::Task<AttestResult> awaitResult(int token);
    void clear(int token);
    void clearBySocket(QWebSocket* socket);
    bool isAttestSocket(QWebSocket* socket) const;
    void feedFromSocket(QWebSocket* socket, const QString& decryptedMessage);
    void onChannelReadyForSocket(QWebSocket* socket, const QString& claimedDeviceId,
                                 const QByteArray& encryptionKey, const QByteArray& signingKey);
    void notifyInbound(const QString& deviceId);
    void notifyInboundDisconnected(const QString& deviceId);

private:
    Logger logger_{QStringLiteral("ServerAttestCoordinator")};
};

} // namespace tavlimo
