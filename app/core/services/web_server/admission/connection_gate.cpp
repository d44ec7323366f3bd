/*
 * Decides whether a connection may act for a device by comparing the id it is authorised for with
 * the id it is bound to, and gives each decision a fixed text.
 */
#include "app/core/services/web_server/admission/connection_gate.h"

namespace tavlimo {

QString connectionGateDecisionName(ConnectionGateDecision decision)
{
    switch (decision) {
    case ConnectionGateDecision::allow: return QStringLiteral("ConnectionGateDecision.allow");
    case ConnectionGateDecision::denyUnauthorized: return QStringLiteral("ConnectionGateDecision.denyUnauthorized");
    case ConnectionGateDecision::denyIdentityMismatch: return QStringLiteral("ConnectionGateDecision.denyIdentityMismatch");
    }
    // Reached only by a value outside the enum, which gives a null string.
    return {};
}

ConnectionGateDecision resolveConnectionGate(const std::optional<QString>& authorizedId,
                                             const std::optional<QString>& boundId)
{
    // Missing ids are sorted out first, so two empty ids give denyUnauthorized and never count as
    // equal below.
    if (!authorizedId || authorizedId->isEmpty() || !boundId || boundId->isEmpty())
        return ConnectionGateDecision::denyUnauthorized;
    return *authorizedId == *boundId ? ConnectionGateDecision::allow : ConnectionGateDecision::denyIdentityMismatch;
}

} // namespace tavlimo
