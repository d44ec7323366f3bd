/*
 * Computes HKDF through OpenSSL's EVP_KDF interface. The three public functions are thin calls
 * into derive(), which selects the step by a mode parameter, builds the parameter list and writes
 * the result into the returned buffer. That list holds pointers, not copies, so the mode, the
 * digest name and the caller's bytes must all outlive the EVP_KDF_derive call.
 */
#include "app/core/crypto/hkdf_sha256.h"

#include "app/core/crypto/crypto_failure.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

namespace tavlimo::crypto {

namespace {

// HKDF numbers its output blocks with a single byte, so at most 255 blocks of 32 bytes, 8160 in
// all, can be produced.
constexpr std::size_t kMaxOutput = 255 * 32;

// One deleter serves both handles; the pointer type picks the overload.
struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// OpenSSL 3.0 refuses an octet-string parameter whose pointer is null, which an empty view
// has; an empty key still needs a valid pointer, and empty salt or info are left out.
void* octets(QByteArrayView bytes)
{
    static char empty = 0;
    return bytes.isEmpty() ? &empty : const_cast<char*>(bytes.data());
}

SecretBytes derive(int mode, QByteArrayView key, QByteArrayView salt, QByteArrayView info, std::size_t length)
{
    if (length == 0 || length > kMaxOutput)
        throw CryptoFailure("HKDF output length out of range");
    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf)
        throw CryptoFailure("HKDF is not available");
    std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(EVP_KDF_CTX_new(kdf.get()));
    if (!context)
        throw CryptoFailure("HKDF context allocation failed");

    // A mutable array, because the parameter takes a plain char pointer; the length 0 given with
    // it makes OpenSSL measure the string itself.
    char digest[] = "SHA256";
    std::vector<OSSL_PARAM> params;
    params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode));
    params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0));
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, octets(key),
                                                       static_cast<std::size_t>(key.size())));
    if (!salt.isEmpty())
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt),
                                                           static_cast<std::size_t>(salt.size())));
    if (!info.isEmpty())
        params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, octets(info),
                                                           static_cast<std::size_t>(info.size())));
    // The list is passed without a count, so OpenSSL reads on until it meets this end marker.
    params.push_back(OSSL_PARAM_construct_end());

    SecretBytes output(length);
    if (EVP_KDF_derive(context.get(), output.data(), output.size(), params.data()) != 1)
        throw CryptoFailure("HKDF derivation failed");
    return output;
}

} // namespace

SecretBytes hkdfSha256(QByteArrayView inputKeyMaterial, QByteArrayView salt, QByteArrayView info, std::size_t length)
{
    return derive(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, inputKeyMaterial, salt, info, length);
}

SecretBytes hkdfSha256Extract(QByteArrayView salt, QByteArrayView inputKeyMaterial)
{
    // The salt comes first here but after the key in derive(). Both are views, so a mix-up would
    // still compile and yield a different key. The length is fixed at 32, one SHA-256 output.
    return derive(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, inputKeyMaterial, salt, {}, 32);
}

SecretBytes hkdfSha256Expand(QByteArrayView pseudorandomKey, QByteArrayView info, std::size_t length)
{
    // No salt here: it already went into the pseudorandom key during extraction.
    return derive(EVP_KDF_HKDF_MODE_EXPAND_ONLY, pseudorandomKey, {}, info, length);
}

} // namespace tavlimo::crypto
