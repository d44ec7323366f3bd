/*
 * Checks the clipboard crypto service and its signing keys by known digests and signatures, by
 * sizes and by the error each bad input raises. The fixture loads a service and derives a key pair
 * from 32 random bytes, so tests on random material compare lengths or relations, and fixed
 * results go with fixed inputs. Failing calls run in lambdas under raisedMessage, which turns the
 * error into text that shows which check refused the input.
 */
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/signing_key_pair.h"

#include "tests/support/qt_printers.h"
#include "tests/support/raised_error.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using tavlimo::test::raisedMessage;

namespace {

class ClipboardCrypto : public ::testing::Test {
protected:
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    // Must stay below crypto: members initialise in declaration order, and the seed comes from
    // that service.
    std::unique_ptr<SigningKeyPair> keys = SigningKeyPair::fromSeed(crypto->random(32));
};

} // namespace

TEST_F(ClipboardCrypto, LoadsTwiceOverTheOneInitialisedLibrary)
{
    const auto second = QCoro::waitFor(ClipboardCryptoRuntime::load());
    EXPECT_EQ(second->sha256("x"), crypto->sha256("x"));
}

TEST_F(ClipboardCrypto, HashesAndComparesLikeTheReferenceValues)
{
    EXPECT_EQ(crypto->sha256(QByteArray()).toHex(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const QString hash = crypto->hash("abc");
    // 32 digest bytes are 256 bits, at 6 bits a character 43 characters; padding would make it 44.
    EXPECT_EQ(hash.size(), 43);
    EXPECT_FALSE(hash.contains(u'='));
    EXPECT_EQ(protocol::unb64(hash).toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The members go in as b, a but are hashed as compact text with sorted keys, so equal objects
    // hash alike.
    EXPECT_EQ(crypto->hashObject(Json {{"b", "1"}, {"a", "2"}}), crypto->hash(R"({"a":"2","b":"1"})"));

    EXPECT_TRUE(crypto->equal(QByteArray(), QByteArray()));
    EXPECT_TRUE(crypto->equal("same", "same"));
    EXPECT_FALSE(crypto->equal("same", "sama"));
    // The shorter value is a prefix of the longer, so a comparison that stopped at the shorter
    // length would wrongly match.
    EXPECT_FALSE(crypto->equal("same", "same!"));
}

TEST_F(ClipboardCrypto, RandomIdsAreBase64urlOfTheirByteCount)
{
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]+$"));
    const QString id = crypto->randomId();
    // 32 base64url characters carry 24 bytes, the default count; 16 bytes need 22 characters, as
    // 128 / 6 rounds up.
    EXPECT_EQ(id.size(), 32);
    EXPECT_TRUE(alphabet.match(id).hasMatch());
    EXPECT_EQ(crypto->randomId(16).size(), 22);
    EXPECT_NE(crypto->randomId(), crypto->randomId());
    EXPECT_EQ(crypto->random(7).size(), 7);
}

TEST_F(ClipboardCrypto, AssociatedDataBindsTheCiphertext)
{
    const QByteArray key = crypto->random(32);
    const QByteArray nonce = crypto->random(24);
    const Json ad = {{"event_id", "e1"}, {"origin_seq", "1"}};
    const QByteArray sealed = crypto->encrypt("secret", key, nonce, ad);
    // Six plaintext bytes plus the 16-byte Poly1305 tag; the nonce is not part of the result, so
    // callers must keep it.
    EXPECT_EQ(sealed.size(), 6 + 16);
    EXPECT_EQ(crypto->decrypt(sealed, key, nonce, Json {{"origin_seq", "1"}, {"event_id", "e1"}}), "secret");

    Json changed = ad;
    changed["origin_seq"] = "2";
    EXPECT_EQ(raisedMessage<CryptoError>([&] { crypto->decrypt(sealed, key, nonce, changed); }),
              "XChaCha20-Poly1305 authentication failed");
    // 15 bytes cannot even hold the tag. The next two inputs are each one byte short of the
    // 32-byte key and the 24-byte nonce.
    EXPECT_NE(raisedMessage<CryptoError>([&] { crypto->decrypt(sealed.left(15), key, nonce, ad); }), "<none>");
    EXPECT_NE(raisedMessage<CryptoError>([&] { crypto->decrypt(sealed, key.left(31), nonce, ad); }), "<none>");
    EXPECT_NE(raisedMessage<CryptoError>([&] { crypto->encrypt("x", key, nonce.left(23), ad); }), "<none>");
    EXPECT_EQ(raisedMessage<ProtocolError>([&] { crypto->encrypt("x", key, nonce, Json {{"n", 1}}); }),
              "protocol JSON numbers forbidden");
}

TEST_F(ClipboardCrypto, SignedObjectsCoverTheCanonicalPayload)
{
    Json payload = Json::object();
    payload["z"] = "1";
    payload["a"] = Json::array({"x"});
    const Json signedObject = crypto->sign(payload, *keys);
    const Json reordered = crypto->sign(Json {{"a", Json::array({"x"})}, {"z", "1"}}, *keys);
    // Ed25519 signatures are deterministic, so equal signatures show that both member orders were
    // signed as the same bytes.
    EXPECT_EQ(signedObject.at("signature"), reordered.at("signature"));
    payload["z"] = "changed";
    EXPECT_EQ(signedObject.at("payload").at("z"), "1"); // a copy, not the caller's map
    EXPECT_NO_THROW(crypto->verifySigned(signedObject, keys->publicKeyText()));

    const auto other = SigningKeyPair::fromSeed(crypto->random(32));
    Json tampered = signedObject;
    tampered["payload"]["z"] = "2";
    Json third = signedObject;
    third["extra"] = nullptr;
    Json withNumber = signedObject;
    withNumber["payload"]["n"] = 3;
    struct Case {
        const Json* object;
        QString key;
        const char* message;
    };
    // The text tells the checks apart: a 31-byte key fails on its length, and a number in the
    // payload is reported as such although the altered payload would not match its signature
    // either.
    const Case cases[] = {
        {&signedObject, other->publicKeyText(), "invalid signature"},
        {&tampered, keys->publicKeyText(), "invalid signature"},
        {&signedObject, protocol::b64(keys->publicKey().left(31)), "binary length"},
        {&third, keys->publicKeyText(), "unknown/missing field"},
        {&withNumber, keys->publicKeyText(), "protocol JSON numbers forbidden"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raisedMessage<ProtocolError>([&] { crypto->verifySigned(*c.object, c.key); }), c.message)
            << c.message;
}

TEST_F(ClipboardCrypto, KeyPairsComeFromTheirSeedAndStopSigningWhenDisposed)
{
    // RFC 8032 section 7.1, test 1.
    const auto rfc = SigningKeyPair::fromSeed(
        QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    EXPECT_EQ(rfc->publicKey().toHex(), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    EXPECT_EQ(rfc->sign(QByteArray()).toHex(),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
              "24655141438e7a100b");
    EXPECT_EQ(rfc->publicKeyText().size(), 43);
    // Disposal is final for signing: the next call raises StateError instead of returning a
    // signature.
    rfc->dispose();
    EXPECT_EQ(raisedMessage<StateError>([&] { rfc->sign("x"); }), "Signing key disposed");
    EXPECT_NE(raisedMessage<CryptoError>([] { SigningKeyPair::fromSeed(QByteArray(31, 'x')); }), "<none>");
}
