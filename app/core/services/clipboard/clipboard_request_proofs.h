#pragma once

#include "app/core/utils/json.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QUrl>

namespace tavlimo::clipboard {

class ClipboardCryptoService;
class SigningKeyPair;

// What authenticates this device to the relay: a proof signed with the identity key for every
// HTTP attempt (bound to the bearer token, method, target, body, time and a fresh nonce), and
// the signed answer to the stream's challenge.
class ClipboardRequestProofs {
public:
    static constexpr char kAudience[] = "tavlimo-clipboard";

    explicit ClipboardRequestProofs(const ClipboardCryptoService& crypto);

    // An https origin, or plain http on a loopback host, with an authority and nothing else: no
    // path (not even "/"), query, fragment or user information.
    static bool isValidOrigin(const QUrl& origin);

    // Raises the ProtocolError of the target check, "HTTP method" or "HTTPS origin".
    Json httpProof(const QString& accountId, QByteArrayView body, const QString& deviceId, const QString& method,
                   const QDateTime& issuedAt, const QString& origin, const QString& target, const SigningKeyPair& keys,
                   const QString& bearerToken) const;
    // The "X-Clipboard-Proof" header value: base64url of the proof's canonical JSON.
    static QString proofHeader(const Json& signedProof);
    // Copies the challenge's members as they are; the transport checks them first.
    Json streamAnswer(const QString& accountId, const Json& challenge, const QString& deviceId, const QString& origin,
                      const SigningKeyPair& keys) const;

private:
    const ClipboardCryptoService& crypto_;
};

} // namespace tavlimo::clipboard
