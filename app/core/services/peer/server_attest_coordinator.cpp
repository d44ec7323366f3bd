#include "app/core/services/peer/server_attest_coordinator.h"

#include "app/core/config/protocol_labels.h"

namespace tavlimo {

QByteArray keyBindingMessage(const QByteArray& publicKey)
{
    return QByteArray(labels::kKeyBinding) + publicKey;
}

ServerAttestCoordinator& ServerAttestCoordinator::instance()
{
    static ServerAttestCoordinator coordinator;
    return coordinator;
}

std::optional<int> ServerAttestCoordinator::registerSocket(const QString&, QWebSocket*)
{
    logger_.info(QStringLiteral("Not signed in to an account; no attestation session"));
    return std::nullopt;
}

QCoro::Task<AttestResult> ServerAttestCoordinator::awaitResult(int)
{
    AttestResult result;
    result.reason = QStringLiteral("unknown_token");
    co_return result;
}

void ServerAttestCoordinator::clear(int) {}
void ServerAttestCoordinator::clearBySocket(QWebSocket*) {}
bool ServerAttestCoordinator::isAttestSocket(QWebSocket*) const
{
    return false;
}
void ServerAttestCoordinator::feedFromSocket(QWebSocket*, const QString&) {}
void ServerAttestCoordinator::onChannelReadyForSocket(QWebSocket*, const QString&, const QByteArray&, const QByteArray&) {}
void ServerAttestCoordinator::notifyInbound(const QString&) {}
void ServerAttestCoordinator::notifyInboundDisconnected(const QString&) {}

} // namespace tavlimo
