#include "app/core/services/peer/server_attest_coordinator.h"

#include "app/core/config/protocol_labels.h"

namespace tavlimo {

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
    co_return AttestResult::fail(QStringLiteral("unknown_token"));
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
