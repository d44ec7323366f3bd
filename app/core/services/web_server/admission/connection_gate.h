/*
 * Names the outcomes of checking a connection's authorised id against its bound id, and declares
 * the check and its text form.
 */
#pragma once
#include <QString>
#include <optional>

namespace tavlimo {

enum class ConnectionGateDecision { allow, denyUnauthorized, denyIdentityMismatch };

QString connectionGateDecisionName(ConnectionGateDecision decision);
ConnectionGateDecision resolveConnectionGate(const std::optional<QString>& authorizedId,
                                             const std::optional<QString>& boundId);

} // namespace tavlimo
