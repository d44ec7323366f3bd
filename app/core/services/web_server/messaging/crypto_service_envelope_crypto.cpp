/*
 * Adapts CryptoService to the EnvelopeCrypto interface, so envelope code can run on this device's
 * keys without knowing the service. Each call forwards its arguments unchanged. Only two results
 * are reshaped: a missing public key turns into an empty string, and a sealed message is repacked
 * into the interface's own struct.
 */
#include "app/core/services/web_server/messaging/crypto_service_envelope_crypto.h"

#include "app/core/services/crypto_service.h"

namespace tavlimo {

CryptoServiceEnvelopeCrypto::CryptoServiceEnvelopeCrypto(CryptoService& crypto) : crypto_(crypto) {}

QString CryptoServiceEnvelopeCrypto::getPublicKeyPem() const
{
    // The interface reports a missing key as an empty string rather than an optional, so callers
    // test isEmpty().
    return crypto_.getPublicKeyPem().value_or(QString());
}

std::optional<EnvelopeCrypto::Sealed> CryptoServiceEnvelopeCrypto::encryptMessageWithPeerKey(const QString& peerPublicKey,
                                                                                             const QString& plaintext) const
{
    const auto sealed = crypto_.encryptMessageWithPeerKey(peerPublicKey, plaintext);
    // The check must precede the dereference below; a failed encryption travels on as nullopt,
    // never as a Sealed with empty fields.
    if (!sealed)
        return std::nullopt;
    return Sealed{sealed->ciphertext, sealed->iv};
}

std::optional<QString> CryptoServiceEnvelopeCrypto::decryptMessageWithPeerKey(const QString& peerPublicKey,
                                                                              const QString& ciphertext,
                                                                              const QString& iv) const
{
    return crypto_.decryptMessageWithPeerKey(peerPublicKey, ciphertext, iv);
}

std::optional<QString> CryptoServiceEnvelopeCrypto::signBytes(const QByteArray& bytes) const
{
    return crypto_.signBytes(bytes);
}

bool CryptoServiceEnvelopeCrypto::verifyTextWithKey(const QString& publicKey, const QString& text,
                                                    const QString& signature) const
{
    return crypto_.verifyTextWithKey(publicKey, text, signature);
}

} // namespace tavlimo
