/*
 * Follows a password through the key chain: cost parameters and salt are checked, the normalised
 * password is stretched into a master key, HKDF derives an auth hash and a KEK from it, and the
 * KEK wraps the user key into a text envelope. Refusals are compared as short codes through
 * zkRefusalOf, which yields "accepted" when nothing is raised, so one table can hold good and bad
 * input. The order of the checks is part of what is pinned, because it decides which code a caller
 * sees.
 */
#include "app/core/services/account/zk/orvanta_kdf.h"

#include "app/core/utils/base64.h"

#include "tests/support/zk_refusal.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

const QByteArray kSalt16(16, '\x5a');


KdfParams params(qint64 m, qint64 t, qint64 p, const char* alg = "argon2id") { return {QString::fromLatin1(alg), m, t, p}; }

SecretBytes key(char fill) { return SecretBytes::copyOf(QByteArray(32, fill)); }

} // namespace

// The accepted ranges are m 65536 to 1048576, t 3 to 10 and p 1 to 16. An m or t below its floor
// gives the too-weak code, while a value above a ceiling, a p outside its range or another
// algorithm gives the invalid code. Thus m = 65535 is too weak and m = 1048577 is invalid.
TEST(KdfParams, ValidationBoundsAndTheirOrder)
{
    struct Case { KdfParams params; const char* expected; };
    const Case cases[] = {
        {params(65536, 3, 1), "accepted"},
        {params(1048576, 10, 16), "accepted"},
        {params(65535, 3, 4), "kdf_params_too_weak"},
        {params(65536, 2, 4), "kdf_params_too_weak"},
        {params(0, 0, 4), "kdf_params_too_weak"},
        {params(1048577, 3, 4), "invalid_kdf_params"},
        {params(65536, 11, 4), "invalid_kdf_params"},
        {params(65536, 3, 0), "invalid_kdf_params"},
        {params(65536, 3, 17), "invalid_kdf_params"},
        {params(65536, 3, 4, "argon2i"), "invalid_kdf_params"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::zkRefusalOf([&] { c.params.validate(); }), QString::fromLatin1(c.expected))
            << c.params.alg.toStdString() << " m=" << c.params.m << " t=" << c.params.t << " p=" << c.params.p;
}

// Reading checks shape and types but not strength, so m = 1024 is readable and is left for
// validate() to refuse. A p of 4.0 is refused although its value is whole, because JSON holds it
// as a floating-point number.
TEST(KdfParams, JsonReadsOnlyIntegersAndWritesInOrder)
{
    EXPECT_EQ(json::dump(KdfParams::forNewCredentials().toJson()), QStringLiteral(R"({"alg":"argon2id","m":65536,"t":3,"p":4})"));
    struct Case { const char* text; bool readable; };
    const Case cases[] = {
        {R"({"alg":"argon2id","m":65536,"t":3,"p":4})", true},
        {R"({"alg":"argon2id","m":1024,"t":1,"p":1})", true}, // read, not validated
        {R"({"alg":"argon2id","m":65536,"t":3,"p":4.0})", false},
        {R"({"alg":"argon2id","m":65536,"t":3,"p":"4"})", false},
        {R"({"alg":"argon2id","m":65536,"t":3})", false},
        {R"({"alg":7,"m":65536,"t":3,"p":4})", false},
        {R"([65536,3,4])", false},
    };
    // Each text is valid JSON, so the parse result can be dereferenced and a refusal can come only
    // from fromJson.
    for (const auto& c : cases)
        EXPECT_EQ(test::zkRefusalOf([&] { KdfParams::fromJson(*json::parse(QByteArray(c.text))); }) == QLatin1String("accepted"),
                  c.readable)
            << c.text;
}

TEST(KdfParams, StrongestTakesEachComponentsMaximum)
{
    EXPECT_EQ(KdfParams::strongest({params(65536, 4, 1), params(131072, 3, 2)}), params(131072, 4, 2));
    // An empty list gives zeros, not the defaults for new credentials. Zeros lie below the floors,
    // so the result is no usable cost on its own.
    EXPECT_EQ(KdfParams::strongest({}), params(0, 0, 0));
}

TEST(OrvantaKdf, SaltBoundsAreCheckedAfterTheParameters)
{
    const KdfParams good = KdfParams::forNewCredentials();
    EXPECT_EQ(test::zkRefusalOf([&] { deriveMasterKey(QStringLiteral("pw"), QByteArray(15, 's'), good); }), QStringLiteral("bad_salt"));
    EXPECT_EQ(test::zkRefusalOf([&] { deriveMasterKey(QStringLiteral("pw"), QByteArray(33, 's'), good); }), QStringLiteral("bad_salt"));
    // Both the 15-byte salt and m = 32768 are wrong here; the parameter code wins, which shows
    // that the salt is looked at second.
    EXPECT_EQ(test::zkRefusalOf([&] { deriveMasterKey(QStringLiteral("pw"), QByteArray(15, 's'), params(32768, 3, 4)); }),
              QStringLiteral("kdf_params_too_weak"));
    EXPECT_EQ(deriveMasterKey(QStringLiteral("pw"), QByteArray(32, 's'), good).size(), 32u);
}

// The same visible password can arrive as U+00E9 or as "e" followed by U+0301, depending on the
// input method. Both must give one key, or a user could not sign in from another device. Blanks
// and letter case stay significant: a leading space or capitals give a different key.
TEST(OrvantaKdf, NormalisationMakesComposedAndDecomposedPasswordsEqualAndNothingElse)
{
    const KdfParams cost = KdfParams::forNewCredentials();
    const SecretBytes composed = deriveMasterKey(QStringLiteral("caf\u00e9"), kSalt16, cost);
    const SecretBytes decomposed = deriveMasterKey(QStringLiteral("cafe\u0301"), kSalt16, cost);
    EXPECT_TRUE(composed.equals(decomposed));
    EXPECT_FALSE(composed.equals(deriveMasterKey(QStringLiteral(" caf\u00e9"), kSalt16, cost)));
    EXPECT_FALSE(composed.equals(deriveMasterKey(QStringLiteral("CAF\u00c9"), kSalt16, cost)));
    EXPECT_EQ(normalizePassword(QStringLiteral("cafe\u0301 ")).view(), QByteArrayView("caf\xc3\xa9 "));
}

TEST(OrvantaKdf, TheWorkerGivesWhatTheCallerThreadGivesAndRaisesItsRefusals)
{
    const KdfParams cost = KdfParams::forNewCredentials();
    const SecretBytes inline_ = deriveMasterKey(QStringLiteral("pw"), kSalt16, cost);
    const SecretBytes inWorker = QCoro::waitFor(deriveMasterKeyAsync(QStringLiteral("pw"), kSalt16, cost));
    EXPECT_TRUE(inline_.equals(inWorker));

    // The task is taken by value so that it lives in the coroutine's frame while it is awaited.
    // The exception raised in the worker surfaces at co_await and is turned into its code, since
    // the caller compares text.
    auto refused = [](QCoro::Task<SecretBytes> task) -> QCoro::Task<QString> {
        try {
            co_await std::move(task);
        } catch (const ZkKdfException& refusal) {
            co_return refusal.code();
        }
        co_return QStringLiteral("accepted");
    };
    EXPECT_EQ(QCoro::waitFor(refused(deriveMasterKeyAsync(QStringLiteral("pw"), QByteArray(3, 's'), cost))),
              QStringLiteral("bad_salt"));
}

TEST(OrvantaKdf, AuthHashAndKekAreDistinctHkdfOutputs)
{
    const SecretBytes master = key('m');
    const SecretBytes authHash = deriveAuthHash(master);
    const SecretBytes kek = deriveKek(master);
    EXPECT_EQ(authHash.size(), 32u);
    EXPECT_FALSE(authHash.equals(kek));
    // Derivation has no random part: the same master key must give the same hash at each login.
    EXPECT_TRUE(authHash.equals(deriveAuthHash(master)));
}

TEST(OrvantaKdf, WrappingGivesFreshEnvelopesThatOpenOnlyWithTheirKek)
{
    const SecretBytes kek = key('k');
    const SecretBytes userKey = key('u');
    const QString first = wrapUserKey(kek, userKey);
    const QString second = wrapUserKey(kek, userKey);
    EXPECT_TRUE(first.startsWith(QLatin1String("1.")));
    // The user key's 32 bytes plus 28 for nonce and tag make 60 bytes, which base64 turns into 80
    // characters without padding; the "1." prefix brings the total to 82.
    EXPECT_EQ(first.size(), 82);
    // Equal inputs give different texts because each wrap takes a new nonce, so envelopes cannot
    // be compared to find out whether they hold the same key.
    EXPECT_NE(first, second);
    EXPECT_TRUE(unwrapUserKey(kek, first).equals(userKey));
    EXPECT_TRUE(unwrapUserKey(kek, second).equals(userKey));

    EXPECT_EQ(test::zkRefusalOf([&] { wrapUserKey(SecretBytes::copyOf(QByteArray(31, 'k')), userKey); }),
              QStringLiteral("bad_key_length"));
    EXPECT_EQ(test::zkRefusalOf([&] { wrapUserKey(kek, SecretBytes::copyOf(QByteArray(33, 'u'))); }),
              QStringLiteral("bad_key_length"));
}

TEST(OrvantaKdf, EveryFaultOfAProtectedUserKeyIsABadEnvelope)
{
    const SecretBytes kek = key('k');
    // The URL-safe form differs from the standard one only where a '+' or '/' stands; an
    // envelope without either would make that case a valid envelope, so take one with them.
    QString good;
    // Each retry draws a new nonce and so a new text. About 8 in 100 envelopes have neither
    // character, so the loop ends after a pass or two.
    do
        good = wrapUserKey(kek, key('u'));
    while (!good.contains(u'+') && !good.contains(u'/'));
    const QByteArray envelope = *base64::decode(good.mid(2));
    auto withByte = [&](int index) {
        QByteArray altered = envelope;
        // Flipping one bit guarantees a changed byte while the length stays 60, so the refusal
        // comes from authentication and not from a length check.
        altered[index] = static_cast<char>(altered[index] ^ 0x40);
        return QStringLiteral("1.") + base64::encode(altered);
    };
    // The unpadded case appends a byte first: 60 bytes need no padding, and only 61 give a text
    // from which "==" can be left out.
    const QString cases[] = {
        QStringLiteral("2.") + good.mid(2),
        QStringLiteral("1.") + base64::encode(envelope + 'x', base64::Alphabet::Standard, false), // unpadded
        QStringLiteral("1.") + base64::encode(envelope, base64::Alphabet::UrlSafe),
        QStringLiteral("1.") + base64::encode(envelope.left(59)),
        QStringLiteral("1.") + base64::encode(envelope + 'x'),
        withByte(0),  // nonce
        withByte(20), // ciphertext
        withByte(59), // tag
        QString(),
    };
    for (const QString& text : cases)
        EXPECT_EQ(test::zkRefusalOf([&] { unwrapUserKey(kek, text); }), QStringLiteral("bad_envelope")) << text.toStdString();
    EXPECT_EQ(test::zkRefusalOf([&] { unwrapUserKey(key('x'), good); }), QStringLiteral("bad_envelope"));
    // Wrapping names a wrong KEK length as bad_key_length, but unwrapping folds it into
    // bad_envelope like every other failure here.
    EXPECT_EQ(test::zkRefusalOf([&] { unwrapUserKey(SecretBytes::copyOf(QByteArray(31, 'k')), good); }),
              QStringLiteral("bad_envelope"));
}

// "AB==" would decode to the same zero byte as "AA==", but its unused low bits are not zero, so it
// is refused and each byte string keeps one spelling. Empty text is valid and gives no bytes; a
// caller that needs a length must check it.
TEST(OrvantaKdf, StrictBase64AcceptsOnlyTheCanonicalPaddedForm)
{
    EXPECT_EQ(decodeStdBase64Strict(QStringLiteral("AA==")), QByteArray(1, '\0'));
    EXPECT_EQ(decodeStdBase64Strict(QString()), QByteArray());
    for (const char* text : {"AA", "AA=", "AB==", "_w==", "AA==\n", " AA=="})
        EXPECT_EQ(test::zkRefusalOf([&] { decodeStdBase64Strict(QString::fromLatin1(text)); }), QStringLiteral("bad_base64"))
            << text;
}
