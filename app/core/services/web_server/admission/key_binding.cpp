/*
 * Decides from plain values whether a connection may speak for a device id and whether the keys it
 * presents may be taken for that device. Pinned keys outrank stored ones throughout, and empty
 * strings are reduced to "absent" before keys are compared. The functions change nothing; callers
 * act on the returned decision.
 */
#include "app/core/services/web_server/admission/key_binding.h"

#include "app/core/utils/text_presence.h"

namespace tavlimo::key_binding {


ConnectionIdentityDecision resolveConnectionIdentity(bool claimedIsTrusted, const std::optional<QString>& boundId,
    const std::optional<QString>& provenId, const QString& claimedId)
{
    if (!boundId) {
        // An absent provenId compares unequal to any claimedId, so a trusted id is deferred until
        // that same id has been proven. An untrusted id is accepted at once.
        if (claimedIsTrusted && provenId != claimedId)
            return ConnectionIdentityDecision::deferUntilKeyVerified;
        return ConnectionIdentityDecision::accept;
    }
    return *boundId == claimedId ? ConnectionIdentityDecision::accept
                                 : ConnectionIdentityDecision::rejectIdentityChanged;
}

HandshakeKeyDecision resolveHandshakeKeyDecision(const std::optional<QString>& storedEncryptionKey,
    const std::optional<QString>& storedSigningKey, bool otherLiveClaimant,
    const std::optional<QString>& pinnedEncryptionKey, const std::optional<QString>& pinnedSigningKey,
    const QString& presentedEncryptionKey, const std::optional<QString>& presentedSigningKey)
{
    const auto stored = nonEmpty(storedEncryptionKey);
    const auto storedSigning = nonEmpty(storedSigningKey);
    const auto pinned = nonEmpty(pinnedEncryptionKey);
    const auto pinnedSigning = nonEmpty(pinnedSigningKey);
    const auto presentedSigning = nonEmpty(presentedSigningKey);

    const std::optional<QString> referenceEncryption = pinned ? pinned : stored;
    // With a pinned encryption key but no pinned signing key, the stored signing key is not used
    // as a reference, so a different presented signing key does not count as a conflict here.
    const std::optional<QString> referenceSigning
        = pinnedSigning ? pinnedSigning : (pinned ? std::nullopt : storedSigning);
    const bool encryptionDiffers = referenceEncryption && *referenceEncryption != presentedEncryptionKey;
    // A handshake that presents no signing key never counts as differing.
    const bool signingDiffers = referenceSigning && presentedSigning && *referenceSigning != *presentedSigning;
    if (!encryptionDiffers && !signingDiffers)
        return HandshakeKeyDecision::accept;
    if ((encryptionDiffers && pinned) || (signingDiffers && pinnedSigning))
        return HandshakeKeyDecision::deferToPinnedCheck;
    // When both keys differ from the stored ones, the encryption key is the one reported.
    if (otherLiveClaimant)
        return encryptionDiffers ? HandshakeKeyDecision::rejectEncryptionKeyGrab
                                 : HandshakeKeyDecision::rejectSigningKeyGrab;
    // The keys differ from stored, unpinned ones, but no other live connection claims the device,
    // so they may replace them.
    return HandshakeKeyDecision::accept;
}

bool mayStoreSigningKeyGloballyForDevice(const std::optional<QString>& pinnedEncryptionKey,
    const std::optional<QString>& pinnedSigningKey, const QString& presentedSigningKey)
{
    if (presentedSigningKey.isEmpty())
        return false;
    if (nonEmpty(pinnedSigningKey))
        return presentedSigningKey == *pinnedSigningKey;
    // With no signing key pinned, a pinned encryption key alone is enough to refuse: pins ("A",
    // none) and presented "S" give false, while no pins at all give true.
    return !nonEmpty(pinnedEncryptionKey);
}

} // namespace tavlimo::key_binding
