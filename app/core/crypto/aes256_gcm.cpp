/*
 * Seals and opens byte strings with AES-256-GCM. Both directions check their sizes first, then
 * share start(), which returns a context already fed with the associated data. Sealing then writes
 * the ciphertext and appends the tag; opening splits the tag off, decrypts, and hands the
 * plaintext out only after the final step has accepted the tag.
 */
#include "app/core/crypto/aes256_gcm.h"

#include "app/core/crypto/crypto_failure.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace tavlimo::crypto {

namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// An empty view may hold a null pointer, which EVP calls can take as an argument left out. It gets
// the address of a static byte instead, not read because the length passed with it is 0.
const unsigned char* bytesOf(QByteArrayView view)
{
    static const unsigned char empty = 0;
    return view.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(view.data());
}

bool acceptable(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData, QByteArrayView data)
{
    // EVP takes lengths as int, so longer input is refused here and the casts further down cannot
    // cut a length short.
    return static_cast<std::size_t>(key.size()) == kAes256GcmKeyLength && !nonce.isEmpty() && nonce.size() <= INT_MAX
        && associatedData.size() <= INT_MAX && data.size() <= INT_MAX;
}

// The cipher, key, nonce and associated data set up for one operation.
CipherContext start(bool encrypt, QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw CryptoFailure("AES-GCM context allocation failed");
    // The order matters: the cipher first, then the nonce length, then key and nonce. Without the
    // middle call the context would read GCM's default of 12 nonce bytes, whatever the nonce's
    // real size.
    const int ok = EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0)
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr)
        && EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce), encrypt ? 1 : 0);
    if (!ok)
        throw CryptoFailure("AES-GCM set-up failed");
    int ignored = 0;
    // A null output buffer marks the input as associated data, which has to go in before any text.
    if (!associatedData.isEmpty()
        && !EVP_CipherUpdate(context.get(), nullptr, &ignored, bytesOf(associatedData),
                             static_cast<int>(associatedData.size())))
        throw CryptoFailure("AES-GCM associated data failed");
    return context;
}

} // namespace

std::optional<QByteArray> aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData,
                                        QByteArrayView plaintext)
{
    if (!acceptable(key, nonce, associatedData, plaintext))
        return std::nullopt;
    CipherContext context = start(true, key, nonce, associatedData);
    // GCM does not pad, so the ciphertext is as long as the plaintext: 5 bytes give a 21-byte
    // result whose tag starts at offset 5.
    QByteArray sealed(plaintext.size() + static_cast<qsizetype>(kAes256GcmTagLength), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int written = 0;
    int finalWritten = 0;
    if (!EVP_CipherUpdate(context.get(), out, &written, bytesOf(plaintext), static_cast<int>(plaintext.size()))
        || !EVP_CipherFinal_ex(context.get(), out + written, &finalWritten)
        || !EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAes256GcmTagLength),
                                out + plaintext.size()))
        throw CryptoFailure("AES-GCM encryption failed");
    return sealed;
}

std::optional<SecretBytes> aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView associatedData,
                                         QByteArrayView sealed)
{
    if (!acceptable(key, nonce, associatedData, sealed) || static_cast<std::size_t>(sealed.size()) < kAes256GcmTagLength)
        return std::nullopt;
    // Not negative, as shorter input was refused above; exactly 16 bytes mean an empty plaintext,
    // whose tag is still checked.
    const qsizetype cipherLength = sealed.size() - static_cast<qsizetype>(kAes256GcmTagLength);
    CipherContext context = start(false, key, nonce, associatedData);
    SecretBytes plaintext(static_cast<std::size_t>(cipherLength));
    // Room for a final block even when the plaintext is empty.
    unsigned char spare = 0;
    unsigned char* out = plaintext.isEmpty() ? &spare : plaintext.data();
    int written = 0;
    if (cipherLength > 0
        && !EVP_CipherUpdate(context.get(), out, &written, bytesOf(sealed), static_cast<int>(cipherLength)))
        throw CryptoFailure("AES-GCM decryption failed");
    QByteArray tag = sealed.sliced(cipherLength).toByteArray();
    // The expected tag has to be set before the final call, which compares it; until then the
    // decrypted bytes are unverified.
    if (!EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAes256GcmTagLength), tag.data()))
        throw CryptoFailure("AES-GCM tag set-up failed");
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1)
        return std::nullopt; // the tag does not verify: the plaintext is wiped with its buffer
    return plaintext;
}

} // namespace tavlimo::crypto
