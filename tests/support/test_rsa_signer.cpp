/*
 * Makes a 2048-bit RSA key in memory and uses OpenSSL to sign with it and to export its public
 * half as JSON. The constructor creates the key that the other methods read through key_, and
 * compactJwt passes its encoded text to signSha256. A failed key generation or parameter read
 * throws, while a signature that can't be set up comes back empty.
 */
#include "tests/support/test_rsa_signer.h"

#include "app/core/utils/base64.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace tavlimo::test {

namespace {

QString urlSafe(const QByteArray& bytes) { return base64::encode(bytes, base64::Alphabet::UrlSafe, false); }

// OpenSSL allocates the number because the pointer starts null, so it is freed here. BN_num_bytes
// gives the shortest big-endian form without leading zeros, which a JWK needs: the exponent 65537
// becomes the bytes 01 00 01, encoded as "AQAB".
QByteArray bigNumber(evp_pkey_st* key, const char* name)
{
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1)
        throw std::runtime_error("RSA parameter unavailable");
    QByteArray bytes(BN_num_bytes(number), Qt::Uninitialized);
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return bytes;
}

} // namespace

const TestRsaSigner& TestRsaSigner::shared()
{
    static const TestRsaSigner signer;
    return signer;
}

TestRsaSigner::TestRsaSigner()
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key)
        throw std::runtime_error("RSA key generation failed");
    key_ = std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free);
}

Json TestRsaSigner::jwk(const QString& kid) const
{
    Json key = Json::object();
    key["kty"] = "RSA";
    key["kid"] = json::toStd(kid);
    key["use"] = "sig";
    key["alg"] = "RS256";
    key["n"] = json::toStd(urlSafe(bigNumber(key_.get(), OSSL_PKEY_PARAM_RSA_N)));
    key["e"] = json::toStd(urlSafe(bigNumber(key_.get(), OSSL_PKEY_PARAM_RSA_E)));
    return key;
}

QByteArray TestRsaSigner::signSha256(const QByteArray& message) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    std::size_t length = 0;
    QByteArray signature;
    // The first EVP_DigestSign has no output buffer and only reports the room needed, 256 bytes
    // for this key; the second writes the signature and sets its real length.
    if (context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_.get()) == 1
        && EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(message.constData()),
                          static_cast<std::size_t>(message.size()))
            == 1) {
        signature.resize(static_cast<qsizetype>(length));
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.constData()),
                       static_cast<std::size_t>(message.size()));
        signature.resize(static_cast<qsizetype>(length));
    }
    EVP_MD_CTX_free(context);
    return signature;
}

QString TestRsaSigner::compactJwt(const Json& header, const Json& payload) const
{
    const QString signingInput = urlSafe(json::dumpUtf8(header)) + QLatin1Char('.') + urlSafe(json::dumpUtf8(payload));
    // The signature covers the encoded text including the dot, not the JSON, so a verifier must
    // hash the received characters unchanged.
    return signingInput + QLatin1Char('.') + urlSafe(signSha256(signingInput.toUtf8()));
}

} // namespace tavlimo::test
