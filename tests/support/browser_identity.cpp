/*
 * Makes a fresh encryption key pair and signing key pair with libsodium, keeps them as base64
 * text, and writes them with the device id as one JSON object. The id is the same for each
 * identity unless a test changes it; the keys differ.
 */
#include "tests/support/browser_identity.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

namespace tavlimo::test {

BrowserIdentity::BrowserIdentity()
{
    unsigned char boxPublic[crypto_box_PUBLICKEYBYTES], boxSecret[crypto_box_SECRETKEYBYTES];
    unsigned char signPublic[crypto_sign_PUBLICKEYBYTES], signSecret[crypto_sign_SECRETKEYBYTES];
    crypto_box_keypair(boxPublic, boxSecret);
    crypto_sign_keypair(signPublic, signSecret);
    // The size is passed along because an array decays to a pointer here; sizeof must be taken at
    // the call. A 32-byte public key becomes 44 characters, padding included.
    const auto base64 = [](const unsigned char* bytes, size_t size) {
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)).toBase64());
    };
    publicKey = base64(boxPublic, sizeof boxPublic);
    secretKey = base64(boxSecret, sizeof boxSecret);
    signingPublicKey = base64(signPublic, sizeof signPublic);
    signingSecretKey = base64(signSecret, sizeof signSecret);
}

QString BrowserIdentity::stored() const
{
    // The fields are read at the time of the call, so a changed deviceId or key shows up in the
    // text.
    const QJsonObject keys{{QStringLiteral("publicKey"), publicKey},
                           {QStringLiteral("secretKey"), secretKey},
                           {QStringLiteral("signingPublicKey"), signingPublicKey},
                           {QStringLiteral("signingSecretKey"), signingSecretKey}};
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("keys"), keys}})
            .toJson(QJsonDocument::Compact));
}

} // namespace tavlimo::test
