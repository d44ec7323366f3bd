/*
 * Seals and opens text between two devices with libsodium's crypto_box, which joins this device's
 * secret box key with the peer's public one. Both sides arrive at the same shared key, so what one
 * device seals for a peer, that peer opens with the sender's public key. Ciphertext and nonce
 * travel as base64, and input that cannot be used gives nullopt.
 */
#include "tests/support/sodium_envelope_crypto.h"

#include "app/core/utils/base64.h"

#include <sodium.h>

namespace tavlimo::test {

SodiumEnvelopeCrypto::SodiumEnvelopeCrypto()
    : keys_(TestKeyPair::generate())
{
}

std::optional<EnvelopeCrypto::Sealed> SodiumEnvelopeCrypto::encryptMessageWithPeerKey(const QString& peerPublicKey,
                                                                                      const QString& plaintext) const
{
    const auto peer = base64::decode(peerPublicKey, base64::Alphabet::Standard, crypto_box_PUBLICKEYBYTES);
    if (!peer)
        return std::nullopt;
    const QByteArray message = plaintext.toUtf8();
    // The nonce must not repeat for the same pair of keys, so each message draws a new one. It is
    // not secret and goes out in Sealed, because the peer cannot open the box without it.
    QByteArray nonce(crypto_box_NONCEBYTES, Qt::Uninitialized);
    randombytes_buf(nonce.data(), nonce.size());
    // The box is the text plus a 16-byte authentication tag: 5 bytes of UTF-8 give 21.
    QByteArray out(message.size() + crypto_box_MACBYTES, Qt::Uninitialized);
    if (crypto_box_easy(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(message.constData()),
                        message.size(), reinterpret_cast<const unsigned char*>(nonce.constData()),
                        reinterpret_cast<const unsigned char*>(peer->constData()),
                        reinterpret_cast<const unsigned char*>(keys_.boxSecret.constData()))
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
    // The size test keeps the subtraction below from going negative; a box of exactly 16 bytes
    // passes and opens to empty text.
    if (!peer || !box || !nonce || box->size() < crypto_box_MACBYTES)
        return std::nullopt;
    QByteArray out(box->size() - crypto_box_MACBYTES, Qt::Uninitialized);
    // A non-zero result means the tag did not match, as with another peer's key or an altered box
    // or nonce.
    if (crypto_box_open_easy(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(box->constData()),
                             box->size(), reinterpret_cast<const unsigned char*>(nonce->constData()),
                             reinterpret_cast<const unsigned char*>(peer->constData()),
                             reinterpret_cast<const unsigned char*>(keys_.boxSecret.constData()))
        != 0)
        return std::nullopt;
    return QString::fromUtf8(out);
}

} // namespace tavlimo::test
