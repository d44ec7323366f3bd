// The account session's part in same-account attestation: making and checking proofs, and the
// account hint check of discovered devices.
#include "app/core/services/account/account_hint.h"
#include "app/core/services/account/orvanta_account_session.h"

#include <QStringDecoder>

#include <stdexcept>

namespace tavlimo {

namespace {

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void wipe(QByteArray& bytes)
{
    bytes.fill('\0');
}

} // namespace

QCoro::Task<std::optional<PeerAttestation>> OrvantaAccountSession::issueAttestation(AttestationContext context)
{
    const auto& profile = state_.profile();
    if (!profile)
        co_return std::nullopt;
    const QString accountId = profile->accountId();
    const std::optional<QString> token = co_await getAccessToken();
    const std::optional<QString> signingKey
        = environment_.signingKeyProvider ? environment_.signingKeyProvider() : std::nullopt;
    if (!token || !signingKey || !environment_.bytesSigner || !environment_.keySealer)
        co_return std::nullopt;
    const std::optional<QString> signature = environment_.bytesSigner(context.transcript());
    if (!signature)
        co_return std::nullopt;
    QByteArray sealKey = attestSealKey(accountId);
    QByteArray plaintext = token->toUtf8();
    const std::optional<QString> sealed = environment_.keySealer(sealKey, plaintext);
    wipe(sealKey);
    wipe(plaintext);
    if (!sealed)
        co_return std::nullopt;
    co_return PeerAttestation(*sealed, *signature, *signingKey, context.identity);
}

QCoro::Task<AttestResult> OrvantaAccountSession::verifyAttestation(PeerAttestation attestation,
                                                                    AttestationContext context)
{
    const auto& profile = state_.profile();
    if (!profile)
        co_return AttestResult::fail(QStringLiteral("not_signed_in"));
    const QString accountId = profile->accountId();

    QByteArray sealKey = attestSealKey(accountId);
    std::optional<QByteArray> opened
        = environment_.keyOpener ? environment_.keyOpener(sealKey, attestation.jwtSealed()) : std::nullopt;
    wipe(sealKey);
    if (!opened)
        co_return AttestResult::fail(QStringLiteral("seal_open_failed"));
    const std::optional<QString> token = strictUtf8(*opened);
    wipe(*opened);
    if (!token)
        co_return AttestResult::fail(QStringLiteral("seal_payload_invalid"));

    std::optional<JwksVerifier> verifier = co_await ensureJwks();
    if (!verifier)
        co_return AttestResult::fail(QStringLiteral("no_jwks"));
    JwtVerifyResult checked = verifier->verify(*token, jwtExpectations());
    if (!checked.valid() && checked.reason() == QStringLiteral("unknown_kid")) {
        // A key the service added since our copy was fetched: fetch once more, bypassing the cache.
        verifier = co_await ensureJwks(true);
        if (!verifier)
            co_return AttestResult::fail(QStringLiteral("no_jwks"));
        checked = verifier->verify(*token, jwtExpectations());
    }
    if (!checked.valid())
        co_return AttestResult::fail(QStringLiteral("jwt_") + checked.reason().value_or(QString()));

    const auto subject = checked.claims().find("sub");
    if (subject != checked.claims().end() && !subject->is_string())
        throw std::invalid_argument("token subject is not text");
    if (subject == checked.claims().end() || json::toQString(subject->get<std::string>()) != accountId)
        co_return AttestResult::fail(QStringLiteral("account_mismatch"));

    const QString& expectedKey = context.direction.startsWith(QStringLiteral("B->")) ? context.dialerSigningKey
                                                                                      : context.listenerSigningKey;
    if (attestation.signingKey() != expectedKey)
        co_return AttestResult::fail(QStringLiteral("signing_key_unbound"));
    if (!(attestation.identity() == context.identity))
        co_return AttestResult::fail(QStringLiteral("identity_unbound"));
    const bool signed_ = environment_.signatureVerifier
        && environment_.signatureVerifier(attestation.signingKey(), context.transcript(), attestation.deviceSig());
    if (!signed_)
        co_return AttestResult::fail(QStringLiteral("device_sig_invalid"));
    co_return AttestResult::ok(attestation.identity());
}

bool OrvantaAccountSession::matchesAccountHint(const QString& hint, std::optional<qint64> epoch, qint64 nowMs) const
{
    const auto& profile = state_.profile();
    if (!profile || profile->accountId().isEmpty())
        return false;
    return AccountHint::matches(profile->accountId(), hint, epoch, nowMs);
}

} // namespace tavlimo
