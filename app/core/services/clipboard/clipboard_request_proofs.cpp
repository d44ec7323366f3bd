/*
 * Builds the payloads that this device signs for the relay, one for each HTTP attempt and one for
 * a stream challenge, and leaves hashing, random ids and signing to the crypto service. An HTTP
 * proof goes from httpProof to proofHeader, which turns the signed object into header text. The
 * object holds only a reference to the crypto service, which must outlive it.
 */
#include "app/core/services/clipboard/clipboard_request_proofs.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_protocol.h"

namespace tavlimo::clipboard {

using namespace protocol;

ClipboardRequestProofs::ClipboardRequestProofs(const ClipboardCryptoService& crypto)
    : crypto_(crypto)
{
}

bool ClipboardRequestProofs::isValidOrigin(const QUrl& origin)
{
    if (!origin.isValid() || !origin.userInfo().isEmpty() || !origin.path().isEmpty() || origin.hasQuery()
        || origin.hasFragment() || origin.authority().isEmpty() || origin.host().isEmpty())
        return false;
    const QString scheme = origin.scheme();
    if (scheme == u"https")
        return true;
    const QString host = origin.host();
    return scheme == u"http" && (host == u"127.0.0.1" || host == u"localhost" || host == u"::1");
}

Json ClipboardRequestProofs::httpProof(const QString& accountId, QByteArrayView body, const QString& deviceId,
                                       const QString& method, const QDateTime& issuedAt, const QString& origin,
                                       const QString& target, const SigningKeyPair& keys,
                                       const QString& bearerToken) const
{
    // The parameter hides the function of the same name, hence the qualified call. The result is
    // dropped because a canonical target comes back unchanged.
    protocol::target(target);
    check(method == u"GET" || method == u"POST" || method == u"PUT", "HTTP method");
    check(isValidOrigin(QUrl(origin, QUrl::StrictMode)), "HTTPS origin");
    // Milliseconds are cut to whole seconds: 1700000000999 becomes 1700000000.
    const qint64 seconds = issuedAt.toMSecsSinceEpoch() / 1000;
    // The token and the body go in as hashes, which ties the proof to both without carrying
    // either.
    const Json payload = {
        {"domain", labels::kClipboardHttpProof},
        {"audience", kAudience},
        {"origin", origin.toStdString()},
        {"account_id", accountId.toStdString()},
        {"device_id", deviceId.toStdString()},
        {"token_sha256", crypto_.hash(bytes(bearerToken)).toStdString()},
        {"method", method.toStdString()},
        {"target", target.toStdString()},
        {"body_sha256", crypto_.hash(body).toStdString()},
        {"issued_at", decimalText(seconds)},
        {"nonce", crypto_.randomId(24).toStdString()},
    };
    return crypto_.sign(payload, keys);
}

QString ClipboardRequestProofs::proofHeader(const Json& signedProof) { return b64(jcsBytes(signedProof)); }

Json ClipboardRequestProofs::streamAnswer(const QString& accountId, const Json& challenge, const QString& deviceId,
                                          const QString& origin, const SigningKeyPair& keys) const
{
    // A challenge that lacks one of the three members raises "unknown/missing field" before
    // anything is signed.
    const Json payload = {
        {"domain", labels::kClipboardStream},
        {"audience", kAudience},
        {"origin", origin.toStdString()},
        {"account_id", accountId.toStdString()},
        {"device_id", deviceId.toStdString()},
        {"connection_id", member(challenge, "connection_id")},
        {"challenge", member(challenge, "challenge")},
        {"expires_at", member(challenge, "expires_at")},
    };
    return crypto_.sign(payload, keys);
}

} // namespace tavlimo::clipboard
