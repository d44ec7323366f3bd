#include "tests/support/sodium_envelope_crypto.h"

#include "app/core/utils/base64.h"

#include <sodium.h>

namespace tavlimo::test {

SodiumEnvelopeCrypto::SodiumEnvelopeCrypto()
{
    if (sodium_init() < 0)
        qFatal("libsodium failed to initialise");
    boxPublic_.resize(crypto_box_PUBLICKEYBYTES);
    boxSecret_.resize(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(reinterpret_cast<unsigned char*>(boxPublic_.data()), reinterpret_cast<unsigned char*>(boxSecret_.data()));
    signPublic_.resize(crypto_sign_PUBLICKEYBYTES);
    signSecret_.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(signPublic_.data()), reinterpret_cast<unsigned char*>(signSecret_.data()));
}

SodiumEnvelopeCrypto::SodiumEnvelopeCrypto(QByteArray boxPublic, QByteArray boxSecret, QByteArray signPublic,
                                           QByteArray signSecret)
    : boxPublic_(std::move(boxPublic)), boxSecret_(std::move(boxSecret)), signPublic_(std::move(signPublic)),
      signSecret_(std::move(signSecret))
{
}

QString SodiumEnvelopeCrypto::getPublicKeyPem() const { return base64::encode(boxPublic_); }
QString SodiumEnvelopeCrypto::signingPublicKey() const { return base64::encode(signPublic_); }

std::optional<EnvelopeCrypto::Sealed> SodiumEnvelopeCrypto::encryptMessageWithPeerKey(const QString& peerPublicKey,
                                                                                      const QString& plaintext) const
{
    const auto peer = base64::decode(peerPublicKey, base64::Alphabet::Standard, crypto_box_PUBLICKEYBYTES);
    if (!peer)
        return std::nullopt;
    const QByteArray message = plaintext.toUtf8();
    QByteArray nonce(crypto_box_NONCEBYTES, Qt::Uninitialized);
    randombytes_buf(nonce.data(), nonce.size());
    QByteArray out(message.size() + crypto_box_MACBYTES, Qt::Uninitialized);
    if (crypto_box_easy(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(message.constData()),
                        message.size(), reinterpret_cast<const unsigned char*>(nonce.constData()),
                        reinterpret_cast<const unsigned char*>(peer->constData()),
                        reinterpret_cast<const unsigned char*>(boxSecret_.constData()))
        != 0)
        return std::nullopt;
    return Sealed{base64::encode(out), base64::encode(nonce)};
}

std::optional<QString> SodiumEnvelopeCrypto::decryptMessageWithPeerKey(const QString& peerPublicKey, const QString& ciphertext,
                                                                       const QString& iv) const
{
    const auto peer = base64::decode(peerPublicKey, base64::Alphabet::Standard, crypto_box_PUBLICKEYBYTES);
    const auto box = base64::decode(ciphertext);
    const auto nonce = base64::decode(iv, base64::Alphabet::Standard, crypto_box_NONCEBYTES);
    if (!peer || !box || !nonce || box->size() < crypto_box_MACBYTES)
        return std::nullopt;
    QByteArray out(box->size() - crypto_box_MACBYTES, Qt::Uninitialized);
    if (crypto_box_open_easy(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(box->constData()),
                             box->size(), reinterpret_cast<const unsigned char*>(nonce->constData()),
                             reinterpret_cast<const unsigned char*>(peer->constData()),
                             reinterpret_cast<const unsigned char*>(boxSecret_.constData()))
        != 0)
        return std::nullopt;
    return QString::fromUtf8(out);
}

std::optional<QString> SodiumEnvelopeCrypto::signBytes(const QByteArray& bytes) const
{
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(),
                         reinterpret_cast<const unsigned char*>(signSecret_.constData()));
    return base64::encode(signature);
}

bool SodiumEnvelopeCrypto::verifyTextWithKey(const QString& publicKey, const QString& text, const QString& signature) const
{
    const auto key = base64::decode(publicKey, base64::Alphabet::Standard, crypto_sign_PUBLICKEYBYTES);
    const auto sig = base64::decode(signature, base64::Alphabet::Standard, crypto_sign_BYTES);
    if (!key || !sig)
        return false;
    const QByteArray bytes = text.toUtf8();
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->constData()),
                                       reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(),
                                       reinterpret_cast<const unsigned char*>(key->constData()))
        == 0;
}

} // namespace tavlimo::test
