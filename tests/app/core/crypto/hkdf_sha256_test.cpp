/*
 * Checks HKDF-SHA256 against the RFC 5869 vectors, both as one call and as its two steps, extract
 * and expand. Further tests cover the empty salt and the limits on the output length, beyond which
 * CryptoFailure is raised. Secret results are copied into plain byte arrays for comparison.
 */
#include "app/core/crypto/crypto_failure.h"
#include "app/core/crypto/hkdf_sha256.h"

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::crypto;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }
QByteArray bytesOf(const SecretBytes& secret) { return secret.view().toByteArray(); }

// RFC 5869, appendix A, the three SHA-256 cases (case 3: empty salt and info).
struct Rfc5869Case {
    const char* name;
    const char* ikm;
    const char* salt;
    const char* info;
    std::size_t length;
    const char* prk;
    const char* okm;
};

// SHA-256 gives 32 bytes a block, so 42 bytes need two blocks and 82 need three, with the last one
// cut short. The 80-byte salt of the second case exceeds HMAC's 64-byte block and is therefore
// hashed before use as the key.
const Rfc5869Case kCases[] = {
    {"A.1 basic", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
     "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"A.2 long inputs",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"A.3 empty salt and info", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
     "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

} // namespace

TEST(HkdfSha256, MatchesRfc5869Vectors)
{
    for (const auto& c : kCases) {
        const QByteArray ikm = hex(c.ikm);
        const QByteArray salt = hex(c.salt);
        const QByteArray info = hex(c.info);
        EXPECT_EQ(bytesOf(hkdfSha256(ikm, salt, info, c.length)), hex(c.okm)) << c.name;
        // Extract takes the salt first, while the one-call form takes the key material first. Both
        // are byte arrays, so swapped arguments would compile and only give another result.
        const SecretBytes prk = hkdfSha256Extract(salt, ikm);
        EXPECT_EQ(bytesOf(prk), hex(c.prk)) << c.name;
        // Expanding the extracted key must give the same bytes as the single call above.
        EXPECT_EQ(bytesOf(hkdfSha256Expand(prk.view(), info, c.length)), hex(c.okm)) << c.name;
    }
}

TEST(HkdfSha256, AnEmptySaltEqualsThirtyTwoZeroBytes)
{
    const QByteArray ikm("input key material");
    // HMAC fills a short key with zeros up to its 64-byte block, so both salts lead to the same
    // key block.
    EXPECT_EQ(bytesOf(hkdfSha256(ikm, {}, "info", 32)), bytesOf(hkdfSha256(ikm, QByteArray(32, '\0'), "info", 32)));
}

TEST(HkdfSha256, RefusesOutputBeyondTheRfcLimit)
{
    // Expand numbers its blocks with a single byte starting at 1, so 255 blocks of 32 bytes, 8160
    // in all, are the most it can give. One byte more is refused, and so is a length of zero.
    EXPECT_NO_THROW(hkdfSha256("k", {}, {}, 255 * 32));
    EXPECT_THROW(hkdfSha256("k", {}, {}, 255 * 32 + 1), CryptoFailure);
    EXPECT_THROW(hkdfSha256("k", {}, {}, 0), CryptoFailure);
}
