/*
 * Computes SHA-256 through libsodium and refuses to be constructed where the hash functions give
 * wrong answers. The constructor runs known inputs through sha256() and through local HMAC and
 * HKDF helpers; the first mismatch becomes an exception, so no instance exists without a passed
 * check.
 */
#include "app/core/services/clipboard/clipboard_native_hash.h"

#include "app/core/crypto/hkdf_sha256.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/utils/constant_time.h"
#include "app/core/utils/sodium_args.h"

#include <sodium.h>

#include <exception>

namespace tavlimo::clipboard {

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

QByteArray hmacSha256(QByteArrayView key, QByteArrayView message)
{
    crypto_auth_hmacsha256_state state;
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    // The multi-part calls accept a key of any length, such as the 4-byte test key, while
    // libsodium's one-shot function expects exactly 32 bytes.
    crypto_auth_hmacsha256_init(&state, sodium_args::in(key), static_cast<size_t>(key.size()));
    crypto_auth_hmacsha256_update(&state, sodium_args::in(message), static_cast<unsigned long long>(message.size()));
    crypto_auth_hmacsha256_final(&state, sodium_args::out(mac));
    // The state is derived from the key, so it is cleared before the stack memory is reused.
    sodium_memzero(&state, sizeof state);
    return mac;
}

QByteArray hkdf(QByteArrayView key, QByteArrayView salt, QByteArrayView info, std::size_t length)
{
    const SecretBytes okm = crypto::hkdfSha256(key, salt, info, length);
    return okm.view().toByteArray();
}

// The first self-check that does not give its published answer, or null when all do.
const char* failedSelfCheck(const ClipboardNativeHash& hash)
{
    // FIPS 180-2 "abc".
    if (hash.sha256("abc") != hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"))
        return "SHA256";
    // RFC 4231 test case 2: a key shorter than the block.
    if (hmacSha256("Jefe", "what do ya want for nothing?")
        != hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"))
        return "HMAC-SHA256";
    // RFC 5869 test cases 1 and 3 (the second without salt and info).
    const QByteArray ikm(22, '\x0b');
    try {
        // Asking for 42 bytes takes two SHA-256 blocks, 32 and then 10 of the next, so the
        // chaining between output blocks is tested as well.
        if (hkdf(ikm, hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42)
                != hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865")
            || hkdf(ikm, {}, {}, 42)
                != hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"))
            return "HKDF-SHA256";
    } catch (const std::exception&) {
        // A derivation that throws counts as a wrong answer, so the constructor reports it in the
        // same way.
        return "HKDF-SHA256";
    }
    return nullptr;
}

} // namespace

ClipboardNativeHash::ClipboardNativeHash()
{
    // Using the object before its constructor ends works because the class has no data members.
    if (const char* failed = failedSelfCheck(*this))
        throw UnsupportedPlatformError(
            QStringLiteral("SHA256/HMAC/HKDF self-check failed; no fallback: %1").arg(QLatin1String(failed)));
}

QByteArray ClipboardNativeHash::sha256(QByteArrayView bytes) const
{
    // Left uninitialized because libsodium fills all 32 bytes; the length must stay equal to its
    // SHA-256 digest size.
    QByteArray digest(kDigestLength, Qt::Uninitialized);
    if (crypto_hash_sha256(sodium_args::out(digest), sodium_args::in(bytes), static_cast<unsigned long long>(bytes.size()))
        != 0)
        throw StateError(QStringLiteral("libsodium digest/KDF operation failed"));
    return digest;
}

bool ClipboardNativeHash::equal(const QByteArray& a, const QByteArray& b) const { return constant_time::equals(a, b); }

} // namespace tavlimo::clipboard
