/*
 * Runs Argon2id by filling libargon2's context by hand and calling argon2_ctx, because the
 * library's simpler hash functions take no secret or associated data. The context only points at
 * the caller's bytes, which must stay valid during the call, and the hash is written straight into
 * the returned buffer.
 */
#include "app/core/crypto/argon2id.h"

#include "app/core/crypto/crypto_failure.h"

#include <argon2.h>

#include <string>

namespace tavlimo::crypto {

namespace {

// libargon2 reads through these pointers even for length 0; hand it a valid one.
std::uint8_t* bytesOf(QByteArrayView view)
{
    static std::uint8_t empty = 0;
    // The context's input pointers are not const, hence the cast; with the default flags the
    // library does not clear the input.
    return view.isEmpty() ? &empty : reinterpret_cast<std::uint8_t*>(const_cast<char*>(view.data()));
}

std::uint32_t length32(QByteArrayView view)
{
    // A bare cast would wrap: 4294967301 bytes would be passed on as 5, and only that prefix would
    // be hashed.
    if (view.size() > static_cast<qsizetype>(UINT32_MAX))
        throw CryptoFailure("Argon2 input too long");
    return static_cast<std::uint32_t>(view.size());
}

} // namespace

SecretBytes argon2id(QByteArrayView password, QByteArrayView salt, const Argon2idCost& cost,
                     std::size_t outputLength, QByteArrayView secret, QByteArrayView associatedData)
{
    if (outputLength == 0 || outputLength > UINT32_MAX)
        throw CryptoFailure("Argon2 output length out of range");
    SecretBytes output(outputLength);
    argon2_context context {};
    context.out = output.data();
    context.outlen = static_cast<std::uint32_t>(outputLength);
    context.pwd = bytesOf(password);
    context.pwdlen = length32(password);
    context.salt = bytesOf(salt);
    context.saltlen = length32(salt);
    // An absent secret or associated data goes in as null with length 0, which libargon2 accepts
    // as left out.
    context.secret = secret.isEmpty() ? nullptr : bytesOf(secret);
    context.secretlen = length32(secret);
    context.ad = associatedData.isEmpty() ? nullptr : bytesOf(associatedData);
    context.adlen = length32(associatedData);
    context.t_cost = cost.iterations;
    context.m_cost = cost.memoryKiB;
    context.lanes = cost.lanes;
    context.threads = cost.lanes;
    context.version = ARGON2_VERSION_13;
    // The caller owns the password and wipes it; libargon2 must not zero it behind its back.
    context.flags = ARGON2_DEFAULT_FLAGS;
    const int result = argon2_ctx(&context, Argon2_id);
    if (result != ARGON2_OK)
        throw CryptoFailure(std::string("Argon2id failed: ") + argon2_error_message(result));
    return output;
}

} // namespace tavlimo::crypto
