/*
 * Checks AES-256-GCM sealing and opening against published vectors, then that altered or badly
 * sized input is refused. Sealing yields the ciphertext with the 16-byte tag appended, and opening
 * takes that same joined form. Both answer with an optional, so a refusal shows as an empty result
 * and not as an exception.
 */
#include "app/core/crypto/aes256_gcm.h"

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::crypto;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// NIST CAVP gcmEncryptExtIV256: 96-bit IV, 128-bit tag, Count 0 of two groups.
struct NistCase {
    const char* name;
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* aad;
    const char* ciphertext;
    const char* tag;
};

// The first case seals 32 bytes into 32 + 16 = 48; the second has nothing to encrypt, so its
// sealed form is the tag alone.
const NistCase kCases[] = {
    {"PTlen 256, AADlen 160", "5853c020946b35f2c58ec427152b840420c40029636adcbb027471378cfdde0f",
     "eec313dd07cc1b3e6b068a47", "ce7458e56aef9061cb0c42ec2315565e6168f5a6249ffd31610b6d17ab64935e",
     "1389b522c24a774181700553f0246bbabdd38d6f", "eadc3b8766a77ded1a58cb727eca2a9790496c298654cda78febf0da16b6903b",
     "3d49a5b32fde7eafcce90079217ffb57"},
    {"empty plaintext and AAD", "b52c505a37d78eda5dd34f20c22540ea1b58963cf8e5bf8ffa85f9f2492505b4",
     "516c33929df5a3284ff463d7", "", "", "", "bdc1ac884d332457a1d2664f168c76f0"},
};

// Takes its input by value, so the caller's array stays intact for the next check. Flipping the
// lowest bit always changes the byte, for example 0x3d to 0x3c.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

} // namespace

TEST(Aes256Gcm, MatchesNistVectorsBothWays)
{
    for (const auto& c : kCases) {
        const auto sealed = aes256GcmSeal(hex(c.key), hex(c.iv), hex(c.aad), hex(c.plaintext));
        ASSERT_TRUE(sealed) << c.name;
        EXPECT_EQ(*sealed, hex(c.ciphertext) + hex(c.tag)) << c.name;
        const auto opened = aes256GcmOpen(hex(c.key), hex(c.iv), hex(c.aad), *sealed);
        ASSERT_TRUE(opened) << c.name;
        EXPECT_EQ(opened->view().toByteArray(), hex(c.plaintext)) << c.name;
    }
}

TEST(Aes256Gcm, AnyAlteredInputFailsToOpen)
{
    // The first case has both plaintext and associated data; with the empty second one, the
    // altered positions below would lie outside the arrays.
    const NistCase& c = kCases[0];
    const QByteArray key = hex(c.key), iv = hex(c.iv), aad = hex(c.aad);
    const QByteArray sealed = *aes256GcmSeal(key, iv, aad, hex(c.plaintext));
    EXPECT_FALSE(aes256GcmOpen(key, iv, aad, flipped(sealed, 0))) << "ciphertext";
    // The tag comes last, so the final byte, index 47 here, belongs to it.
    EXPECT_FALSE(aes256GcmOpen(key, iv, aad, flipped(sealed, sealed.size() - 1))) << "tag";
    EXPECT_FALSE(aes256GcmOpen(key, iv, flipped(aad, 3), sealed)) << "associated data";
    EXPECT_FALSE(aes256GcmOpen(key, flipped(iv, 5), aad, sealed)) << "nonce";
    EXPECT_FALSE(aes256GcmOpen(flipped(key, 31), iv, aad, sealed)) << "key";
    // With 15 bytes there is not even room for the 16-byte tag.
    EXPECT_FALSE(aes256GcmOpen(key, iv, aad, sealed.left(15))) << "shorter than a tag";
}

TEST(Aes256Gcm, RefusesKeysOfAnotherLengthAndAnEmptyNonce)
{
    // A nonce of the usual 12 bytes leaves the key length as the only thing wrong in the sealing
    // calls that use it.
    const QByteArray nonce(12, '\x07');
    EXPECT_FALSE(aes256GcmSeal(QByteArray(31, 'k'), nonce, {}, "x"));
    EXPECT_FALSE(aes256GcmSeal(QByteArray(33, 'k'), nonce, {}, "x"));
    EXPECT_FALSE(aes256GcmSeal(QByteArray(32, 'k'), {}, {}, "x"));
    // 17 bytes are a tag and one byte of ciphertext, so the input is not too short to open.
    EXPECT_FALSE(aes256GcmOpen(QByteArray(31, 'k'), nonce, {}, QByteArray(17, 'c')));
}
