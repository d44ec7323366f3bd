#pragma once
#include "app/core/services/web_server/admission/connection_gate.h"
#include "app/core/utils/json.h"

#include <QString>
#include <optional>

namespace tavlimo {

// What becomes of an opened envelope's inner message on a connection: dispatched only where the
// connection is admitted for the id it is bound to; before that a heartbeat is answered and
// anything else dropped.
enum class PreAuthDisposition { dispatch, heartbeatOnly, drop };
struct SealedPassage {
    PreAuthDisposition disposition = PreAuthDisposition::drop;
    ConnectionGateDecision gate = ConnectionGateDecision::denyUnauthorized;
    std::optional<QString> authorizedId;
};

PreAuthDisposition resolvePreAuthDisposition(ConnectionGateDecision decision, const Json& innerType);
SealedPassage sealedPassageOf(
    const std::optional<QString>& authorizedId, const std::optional<QString>& boundId, const Json& innerType);

} // namespace tavlimo
