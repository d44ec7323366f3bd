/*
 * Builds an RSA public key from raw modulus and exponent bytes and uses it to check SHA-256
 * signatures through OpenSSL's EVP interface. The factory turns the bytes into big numbers, packs
 * them into a parameter list and imports that as a key, giving nullopt as soon as a step fails.
 * Copies of the resulting object share one EVP_PKEY, while each signature check makes a digest
 * context of its own.
 */
#include "app/core/crypto/rsa_public_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace tavlimo::crypto {

namespace {

// The pointer type picks the overload, so one deleter serves all these handles and early returns
// free whatever was already made.
struct OpenSslDeleter {
    void operator()(BIGNUM* number) const { BN_free(number); }
    void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
template <typename T> using Owned = std::unique_ptr<T, OpenSslDeleter>;

Owned<BIGNUM> unsignedBigEndian(QByteArrayView bytes)
{
    return Owned<BIGNUM>(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), nullptr));
}

} // namespace

std::optional<RsaPublicKey> RsaPublicKey::fromModulusAndExponent(QByteArrayView modulus, QByteArrayView exponent)
{
    // 2048 bytes is a 16384-bit number; the cap also keeps the narrowing to int in
    // unsignedBigEndian within range.
    if (modulus.isEmpty() || exponent.isEmpty() || modulus.size() > 2048 || exponent.size() > 2048)
        return std::nullopt;
    const Owned<BIGNUM> n = unsignedBigEndian(modulus);
    const Owned<BIGNUM> e = unsignedBigEndian(exponent);
    if (!n || !e || BN_is_zero(n.get()) || BN_is_zero(e.get()))
        return std::nullopt;
    const Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get())
        || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return std::nullopt;
    // The builder only refers to n and e until this call copies them out, so both must still be
    // alive here.
    const Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
    const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1)
        return std::nullopt;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1 || !key)
        return std::nullopt;
    return RsaPublicKey(std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free));
}

bool RsaPublicKey::verifySha256(QByteArrayView message, QByteArrayView signature) const
{
    if (signature.isEmpty())
        return false;
    const Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyContext = nullptr; // owned by the digest context
    // The init call creates keyContext, so the padding can only be set after it.
    if (!context || EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key_.get()) != 1
        || EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1)
        return false;
    // An empty view may carry a null pointer, so an empty message is passed as a real address with
    // length 0.
    static const unsigned char empty = 0;
    const auto* data = message.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(message.data());
    // OpenSSL returns 1 for a match, 0 for a mismatch and may return a negative value on error, so
    // a plain truth test would accept errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            static_cast<std::size_t>(signature.size()), data,
                            static_cast<std::size_t>(message.size()))
        == 1;
}

} // namespace tavlimo::crypto
