/*
 * Builds a public key from raw modulus and exponent bytes and checks which SHA-256 PKCS#1 v1.5
 * signatures it accepts. The published vectors stay as hex text and are decoded just before use.
 * The first two tests share one known good key, the first running the vectors as given and the
 * second damaging the passing one by hand. The last test turns to the builder itself, which has to
 * hand back an empty result when a key part is unusable.
 */
#include "app/core/crypto/rsa_public_key.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace tavlimo::crypto;

namespace {

// fromHex skips characters that are not hex digits instead of reporting them, so a typing slip in
// a vector gives different bytes and shows up as a wrong verification result, not as a decoding
// error.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// NIST CAVP SigVer15_186-3, [mod = 2048], SHA256, e = 0x010001: one passing case and three that
// fail for a changed message, a changed signature and a malformed encoded message.
const char* const kModulus =
    "a911245a2cfb33d8ee375df9439f74e669c03a8d9acad25bd27acf3cd8bea7eb9dbe470155c7c72782c94861f7b573cd325639fb070e9ba6e62"
    "1991aefa45106182e4d264be7068035595d7549052989b3e7fd04cabc94012c1278a0ef8672b1a51dd1a9e276816ba497dea24b4febe3dd8e97"
    "7707bcd230ca6fb6f8a8bff9e6ba24fbadcd93f00126b19b396a38e6ef86d18fef945b9154c1963fb488c7025953511f86d05638bfe05649373"
    "0bc6778446e59cd3c5c3acf07a0a3a64943793652f10e3292aa7a6d25a03181cc6f6ba0658d909e59ce2a02bacc9766fd8c4fbd4ed9c23a8668"
    "44b8a794d49e505f9f944870a71aadbe5338039825c2dff81af3";

// The message is the full input, not its digest, so hashing is part of what is tested. The name is
// printed only when a case fails.
struct SigVerCase {
    const char* name;
    const char* message;
    const char* signature;
    bool valid;
};

// The passing case has to stay first: the test that damages a message or signature starts from
// kCases[0], and its refusals would prove nothing if that entry were already invalid.
const SigVerCase kCases[] = {
    {"P",
     "6918d6328ca0a8b64bbe81d91cdea519911b59fc2dbd53af76006fec4b18a320787135ce883b2b2edb26041bf86aa52c230b9620335b6e7f9ec08c"
     "7ed6b70823d819e9ab019e9929249f966fdb2069311a0ddc680ac468f514d4ed873b04a6beb0985b91a0cfd8ed51b09f9e6d06da739eaa939d5a00"
     "275901c4f8cf25076339",
     "794d0a45bc9fc6febb586e319dfa6924c888594802b9deb9668963fdb309bf02817960a7457106fc474f91601436e8954cbb6815350b2c51b53c96"
     "8d2c48cc1799550d5d03b41f6e5a8c3c264d2e2fe0b5b8ff53fdcb9dd111c985cb488d7086e6548b4077ec00721c9cb500fe07a031c2030e8ad1dd"
     "0112c34ffd9091d77a187aac8661b298eee39eb615f9715c4c48a6762ede55a466ec7f3cdb6a937cfc80188a85d8f8d3a2a80b199ce5e6375af8f0"
     "2f06d706a34d9cf38318903965db54aaa7d3fa7a7ee58034cd58c8435739c8906366e2ddba293f2fb2c15f07fa4951014471e7f677d3bdacffc4c6"
     "8a906e08d68b39f9010746cbacd22980cee73e8d",
     true},
    {"F (3 - Signature changed)",
     "4ce993829f7b8112277cedbf8b4ec59244cd7ef79a7bad09cfdbd1109a1a7348d7f472e57cd69853cf4070c2d66e5ce20f37e2eb623547e154265f"
     "167d92a3f03caf84eca981ffe3cb45728d0c10ae43e9b44d09eee346cbe297bee73fb021ece5df72a10ec4df4a85539926137ce23c3a0b685826cd"
     "d150e1f4978bc6bc16c4",
     "29865f133c69122e1b309b299270b5d693db89c5192eca5c829c795db460cb1dad3d1f27d200790fab035c90c00b238384bb30ee30752425f2b7f4"
     "24d71bea79993046100760f3fa3c6e019d025338c13940a97778ea67e6d6138d8e8ff601d2309f02762add479d85d25fa31bd1c89af97927dac2dd"
     "f818cfe2179548db4da69c163d8cbf5f9c98ea33957022a52d6f33b19bbd3d05f40f2dfd49d999184cf5f9bc69fc1b21359c3c85ddebb6936c4f49"
     "015026539e8c4aad2dd3a3b4ba309021fb317348d12b560ec608b74f812e3b74e4c8407765f30d6d03a5c20db821adc4c844018d57fb5364d0e7c3"
     "d55816782200ddf92b13dc2e0d4665b4cf3e1059",
     false},
    {"F (4 - Format of the EM is incorrect - hash moved to left)",
     "c801a9270165955fa4d85fd502c0e6be0c91e1c453ef734f331300034a6f3e8a2f958f9361558e1a7e25e7eab6c76d617e256674898029f2f4c9ec"
     "0dc14fd716869b5d886698cb4841f8212b28d222b91490a731d70838cd52e9dd46e959329b34dcba0ff77875705517b59f402c2d4d34994b0325d1"
     "c865b6397db7abd578a0",
     "290d0d444ee458777b5fdc3207d37054407c0dfa6806296869d3ec402a18209a3d06eb63d995293697e8c0a0e72489bfc9132857d6c7a17f4852e4"
     "e573a48d2a2a127fdd270092f5029d976b060a570c90d685bd2325d80c9867a3b245455545bfae8cf87cff314f4d0a968229446dbf24adcd2a52ef"
     "9abd30b4746c2e04c0fdf52655427eb03bf63fdb208c6a776a3852052ac225eb33d7246f7ba624723f9c22abaf6d2f9219181ca62e44bb53a9ce8b"
     "45e7c6d742586a234e5de66df4ffbf7bc9e7f815a7d5aadb2f727f3151afa6ff48f6090d9fe08c8b0f1505598ca4a4ccbde6ab0f87b43059065097"
     "c737e53dc17f200c3a54b00d709a5b8bdce80f2e",
     false},
};

// Dereferences the result directly, so it relies on the builder accepting this modulus together
// with the three exponent bytes 01 00 01, that is 65537.
RsaPublicKey nistKey() { return *RsaPublicKey::fromModulusAndExponent(hex(kModulus), hex("010001")); }

} // namespace

TEST(RsaPublicKey, VerifiesNistPkcs1v15Sha256Vectors)
{
    const RsaPublicKey key = nistKey();
    // EXPECT_EQ does not stop the loop, so one run reports each failing vector by name.
    for (const auto& c : kCases)
        EXPECT_EQ(key.verifySha256(hex(c.message), hex(c.signature)), c.valid) << c.name;
}

TEST(RsaPublicKey, RefusesAChangedMessageOrATruncatedSignature)
{
    const RsaPublicKey key = nistKey();
    QByteArray message = hex(kCases[0].message);
    const QByteArray signature = hex(kCases[0].signature);
    // Flips the lowest bit of the first byte, 0x69 to 0x68, and leaves the length alone, so only
    // the changed digest can cause the refusal.
    message[0] = static_cast<char>(message[0] ^ 1);
    EXPECT_FALSE(key.verifySha256(message, signature));
    // PKCS#1 v1.5 wants a signature exactly as long as the modulus, 256 bytes for 2048 bits; this
    // one is a byte short.
    EXPECT_FALSE(key.verifySha256(hex(kCases[0].message), signature.left(signature.size() - 1)));
    EXPECT_FALSE(key.verifySha256(hex(kCases[0].message), {}));
}

TEST(RsaPublicKey, RefusesEmptyOrZeroKeyParts)
{
    EXPECT_FALSE(RsaPublicKey::fromModulusAndExponent({}, hex("010001")));
    EXPECT_FALSE(RsaPublicKey::fromModulusAndExponent(hex(kModulus), {}));
    // Two zero bytes are not an empty array, so this case is caught only by looking at the value
    // of the modulus, not at its length.
    EXPECT_FALSE(RsaPublicKey::fromModulusAndExponent(hex("0000"), hex("010001")));
}
