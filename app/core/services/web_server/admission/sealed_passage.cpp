#include "app/core/services/web_server/admission/sealed_passage.h"

namespace tavlimo {

SealedPassage sealedPassageOf(
    const std::optional<QString>& authorizedId, const std::optional<QString>& boundId, const Json& innerType)
{
    SealedPassage passage;
    passage.gate = resolveConnectionGate(authorizedId, boundId);
    passage.authorizedId = authorizedId;
    passage.disposition = resolvePreAuthDisposition(passage.gate, innerType);
    return passage;
}

// Before admission only a heartbeat is answered; the attestation messages were handed to the
// account subsystem before the envelope got this far.
PreAuthDisposition resolvePreAuthDisposition(ConnectionGateDecision decision, const Json& innerType)
{
    if (decision == ConnectionGateDecision::allow)
        return PreAuthDisposition::dispatch;
    if (innerType.is_string() && innerType.get<std::string>() == "heartbeat")
        return PreAuthDisposition::heartbeatOnly;
    return PreAuthDisposition::drop;
}

} // namespace tavlimo
