#pragma once
#include <QString>
#include <optional>

namespace tavlimo {

enum class ConnectionIdentityDecision { accept, rejectIdentityChanged, deferUntilKeyVerified };
enum class HandshakeKeyDecision { accept, rejectEncryptionKeyGrab, rejectSigningKeyGrab, deferToPinnedCheck };

} // namespace tavlimo

// Which identity a connection may be held to and which presented keys may be stored for it. Pure
// rules, so the inbound admission and the outbound session decide alike.
namespace tavlimo::key_binding {

ConnectionIdentityDecision resolveConnectionIdentity(bool claimedIsTrusted, const std::optional<QString>& boundId,
    const std::optional<QString>& provenId, const QString& claimedId);
HandshakeKeyDecision resolveHandshakeKeyDecision(const std::optional<QString>& storedEncryptionKey,
    const std::optional<QString>& storedSigningKey, bool otherLiveClaimant,
    const std::optional<QString>& pinnedEncryptionKey, const std::optional<QString>& pinnedSigningKey,
    const QString& presentedEncryptionKey, const std::optional<QString>& presentedSigningKey);
bool mayStoreSigningKeyGloballyForDevice(const std::optional<QString>& pinnedEncryptionKey,
    const std::optional<QString>& pinnedSigningKey, const QString& presentedSigningKey);

} // namespace tavlimo::key_binding
