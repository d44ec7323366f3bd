// The account session's part in same-account attestation: the membership keys, making and
// checking proofs, and the account hint check of discovered devices.
#include "app/core/services/account/orvanta_account_session.h"

#include "app/core/utils/base64.h"

namespace tavlimo {

QCoro::Task<std::optional<AccountMembership>> OrvantaAccountSession::membership()
{
    if (!isSignedIn())
        co_return std::nullopt;
    const quint64 generation = generation_;
    // Copied explicitly: QCoro moves from an lvalue that is co_returned.
    if (membership_ && membershipGeneration_ == generation)
        co_return std::optional<AccountMembership>(membership_);
    const std::optional<ZkAccountRecord> record = co_await clipboardAccountRecord();
    // A sign-out or another sign-in while the keychain answered: the record is not this epoch's.
    if (!record || generation_ != generation || !isSignedIn())
        co_return std::nullopt;
    membership_ = AccountMembership::derive(record->keys);
    membershipGeneration_ = generation;
    co_return std::optional<AccountMembership>(membership_);
}

QCoro::Task<std::optional<PeerAttestation>> OrvantaAccountSession::issueAttestation(AttestationContext context)
{
    // A channel whose two ends are this device is a connection handed back to it: nothing to prove.
    if (context.facesItself())
        co_return std::nullopt;
    const std::optional<AccountMembership> keys = co_await membership();
    const std::optional<QString> signingKey
        = environment_.signingKeyProvider ? environment_.signingKeyProvider() : std::nullopt;
    if (!keys || !signingKey || !environment_.bytesSigner)
        co_return std::nullopt;
    const QByteArray transcript = context.transcript();
    const std::optional<QString> signature = environment_.bytesSigner(transcript);
    if (!signature)
        co_return std::nullopt;
    co_return PeerAttestation(base64::encode(keys->prove(transcript)), *signature, *signingKey, context.identity);
}

QCoro::Task<AttestResult> OrvantaAccountSession::verifyAttestation(PeerAttestation attestation,
                                                                    AttestationContext context)
{
    if (!isSignedIn())
        co_return AttestResult::fail(QStringLiteral("not_signed_in"));
    const std::optional<AccountMembership> keys = co_await membership();
    if (!keys)
        co_return AttestResult::fail(QStringLiteral("no_membership_key"));
    if (context.facesItself())
        co_return AttestResult::fail(QStringLiteral("reflected"));
    if (attestation.signingKey() != context.proverSigningKey())
        co_return AttestResult::fail(QStringLiteral("signing_key_unbound"));
    if (!(attestation.identity() == context.identity))
        co_return AttestResult::fail(QStringLiteral("identity_unbound"));
    const QByteArray transcript = context.transcript();
    const std::optional<QByteArray> proof = base64::decode(attestation.accountProof());
    if (!proof || !keys->verifies(transcript, *proof))
        co_return AttestResult::fail(QStringLiteral("membership_invalid"));
    const bool signed_ = environment_.signatureVerifier
        && environment_.signatureVerifier(attestation.signingKey(), transcript, attestation.deviceSig());
    if (!signed_)
        co_return AttestResult::fail(QStringLiteral("device_sig_invalid"));
    co_return AttestResult::ok(attestation.identity());
}

bool OrvantaAccountSession::matchesAccountHint(const QString& hint, std::optional<qint64> epoch, qint64 nowMs) const
{
    if (!isSignedIn() || !membership_ || membershipGeneration_ != generation_)
        return false;
    return membership_->matchesHint(hint, epoch, nowMs);
}

} // namespace tavlimo
