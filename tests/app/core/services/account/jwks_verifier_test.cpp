/*
 * Checks which tokens the verifier accepts against a key set, which reason it gives for a refusal,
 * and which entries of a key set it keeps. The helpers build a valid header and claims, change one
 * member, sign the result with a shared test key and reduce the verdict to one word for the table.
 * Times are seconds around a fixed kNow that is passed in, so the outcome does not depend on the
 * system clock.
 */
#include "app/core/services/account/jwks_verifier.h"

#include "app/core/utils/base64.h"
#include "tests/support/hostile_json.h"
#include "tests/support/test_rsa_signer.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace tavlimo;
using test::nestedObject;
using test::TestRsaSigner;

namespace {

const QString kIssuer = QStringLiteral("https://accounts.test");
constexpr qint64 kNow = 1'750'000'000;

const TestRsaSigner& signer() { return TestRsaSigner::shared(); }

// Knows the shared key under the id "k1" alone; a header that names another id has to fail at the
// lookup.
JwksVerifier verifier() { return JwksVerifier::fromJwksJson(Json {{"keys", Json::array({signer().jwk(QStringLiteral("k1"))})}}); }

Json header() { return Json {{"alg", "RS256"}, {"kid", "k1"}}; }

// Passes every check as it stands: it expires 600 s after kNow and became valid 10 s before. Rows
// that change one claim therefore fail because of that claim.
Json claims()
{
    return Json {{"sub", "acc_1"}, {"aud", "tavlimo"}, {"iss", json::toStd(kIssuer)}, {"exp", kNow + 600}, {"nbf", kNow - 10}};
}

QString token(const Json& head, const Json& payload) { return signer().compactJwt(head, payload); }

// Folds both outcomes into one string, so the table needs a single expected column. reason() is
// dereferenced only for a refused token.
QString reasonOf(const QString& jwt)
{
    const JwtVerifyResult result = verifier().verify(jwt, JwtExpectations {kIssuer, QStringLiteral("tavlimo"), kNow});
    return result.valid() ? QStringLiteral("valid") : *result.reason();
}

// Takes the map by value, so the caller's claims stay as they were and calls can be nested to
// change several members.
Json with(Json map, const char* key, Json value)
{
    map[key] = std::move(value);
    return map;
}

Json without(Json map, const char* key)
{
    map.erase(key);
    return map;
}

// Unpadded, as the parts of a compact JWT have to be.
QString urlSafe(const QByteArray& bytes) { return base64::encode(bytes, base64::Alphabet::UrlSafe, false); }

// A payload written as text: JSON numbers beyond a double's range (1e400) cannot be built as Json.
QString tokenWithPayloadText(const QByteArray& payload)
{
    // Signs exactly the header and payload text that goes into the token, so the signature is
    // genuine and a refusal has to come from the payload's content.
    const QString input = urlSafe(json::dumpUtf8(header())) + QLatin1Char('.') + urlSafe(payload);
    return input + QLatin1Char('.') + urlSafe(signer().signSha256(input.toUtf8()));
}


} // namespace

TEST(JwksVerifier, ReasonTable)
{
    const QString good = token(header(), claims());
    const QStringList parts = good.split(QLatin1Char('.'));
    // Keeps the header and signature of the good token and swaps in a payload with another
    // subject, which is well-formed but no longer what was signed.
    const QString tampered =
        parts[0] + QLatin1Char('.') + urlSafe(json::dumpUtf8(with(claims(), "sub", "acc_2"))) + QLatin1Char('.') + parts[2];

    struct Case { const char* name; QString jwt; const char* reason; };
    // Both time claims get a tolerance: an exp 59 s past still passes and 61 s does not, an nbf 60
    // s ahead passes and 61 s does not. Where chopped(1) is used, it cuts the closing brace so
    // that a claim can be appended as text. The reasons also fix the order of the checks: the last
    // row is expired and lacks aud, yet has to report "expired".
    const Case cases[] = {
        {"valid", good, "valid"},
        {"two parts", parts[0] + QLatin1Char('.') + parts[1], "malformed_token"},
        {"header not base64", QStringLiteral("*.") + parts[1] + QLatin1Char('.') + parts[2], "bad_json"},
        {"header not json", urlSafe("{oops") + QLatin1Char('.') + parts[1] + QLatin1Char('.') + parts[2], "bad_json"},
        {"payload a list", token(header(), Json::array({1})), "bad_json"},
        {"alg HS256", token(with(header(), "alg", "HS256"), claims()), "unsupported_alg"},
        {"no kid", token(without(header(), "kid"), claims()), "missing_kid"},
        {"kid not text", token(with(header(), "kid", 7), claims()), "missing_kid"},
        {"unknown kid", token(with(header(), "kid", "k9"), claims()), "unknown_kid"},
        {"signature not base64", parts[0] + QLatin1Char('.') + parts[1] + QStringLiteral(".*"), "bad_signature_encoding"},
        {"payload changed after signing", tampered, "signature_invalid"},
        {"no exp", token(header(), without(claims(), "exp")), "missing_exp"},
        // The parser refuses numbers beyond a double's range, so no claim is ever infinite.
        {"exp not finite", tokenWithPayloadText(json::dumpUtf8(without(claims(), "exp")).chopped(1) + R"(,"exp":1e400})"), "bad_json"},
        {"exp unreadable text", token(header(), with(claims(), "exp", "soon")), "missing_exp"},
        {"exp 59 s ago", token(header(), with(claims(), "exp", kNow - 59)), "valid"},
        {"exp 61 s ago", token(header(), with(claims(), "exp", kNow - 61)), "expired"},
        {"exp as decimal text", token(header(), with(claims(), "exp", std::to_string(kNow + 5))), "valid"},
        {"exp a real", token(header(), with(claims(), "exp", double(kNow) + 0.9)), "valid"},
        {"nbf 60 s ahead", token(header(), with(claims(), "nbf", kNow + 60)), "valid"},
        {"nbf 61 s ahead", token(header(), with(claims(), "nbf", kNow + 61)), "not_yet_valid"},
        {"nbf not finite", tokenWithPayloadText(json::dumpUtf8(without(claims(), "nbf")).chopped(1) + R"(,"nbf":-1e400})"), "bad_json"},
        // A peer presents the token: claims nested 400 KB deep are refused before anything copies them.
        {"claims nested too deep", tokenWithPayloadText(nestedObject(200'000, json::dumpUtf8(claims()).mid(1).chopped(1))),
         "bad_json"},
        {"aud in a list", token(header(), with(claims(), "aud", Json::array({"other", "tavlimo"}))), "valid"},
        {"aud absent", token(header(), without(claims(), "aud")), "aud_mismatch"},
        {"aud other", token(header(), with(claims(), "aud", "tavlimo-clipboard")), "aud_mismatch"},
        {"iss with a trailing slash", token(header(), with(claims(), "iss", json::toStd(kIssuer + QLatin1Char('/')))), "iss_mismatch"},
        {"exp checked before aud", token(header(), with(without(claims(), "aud"), "exp", kNow - 100)), "expired"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reasonOf(c.jwt), QString::fromLatin1(c.reason)) << c.name;
}

TEST(JwksVerifier, ClaimsAndSubjectOfAValidToken)
{
    const JwtVerifyResult result =
        verifier().verify(token(header(), claims()), JwtExpectations {kIssuer, QStringLiteral("tavlimo"), kNow});
    ASSERT_TRUE(result.valid());
    EXPECT_EQ(result.subject(), QStringLiteral("acc_1"));
    // A refused token yields no subject, so a caller cannot pick up an identity from it by
    // skipping valid().
    EXPECT_FALSE(verifier().verify(QStringLiteral("x"), {kIssuer, QStringLiteral("tavlimo"), kNow}).subject());

    // A numeric sub does not make the token invalid, it just gives no subject. valid() alone
    // therefore does not promise one, and callers have to check both.
    const JwtVerifyResult numericSubject = verifier().verify(token(header(), with(claims(), "sub", 42)),
                                                             JwtExpectations {kIssuer, QStringLiteral("tavlimo"), kNow});
    EXPECT_TRUE(numericSubject.valid());
    EXPECT_FALSE(numericSubject.subject());
}

TEST(JwksVerifier, UnusableEntriesAreSkippedAndTheRestStayUsable)
{
    const Json good = signer().jwk(QStringLiteral("k1"));
    // The unusable entries have one member changed or removed, apart from the plain string. The
    // first one carries the id "k1" as well and comes before the good key, so a skipped entry must
    // not occupy its id.
    Json keys = Json::array({
        with(good, "kty", "EC"),
        without(signer().jwk(QStringLiteral("k2")), "e"),
        with(signer().jwk(QStringLiteral("k3")), "kid", 3),
        with(signer().jwk(QStringLiteral("k4")), "n", Json::array()),
        with(signer().jwk(QStringLiteral("k5")), "alg", 256),
        "not an object",
        good,
    });
    const JwksVerifier set = JwksVerifier::fromJwksJson(Json {{"keys", keys}});
    EXPECT_EQ(set.keys().size(), 1u);
    EXPECT_EQ(set.keys().count(QStringLiteral("k1")), 1u);
    // A "keys" member that is no list, or a document that is no object, gives an empty set instead
    // of an error; isEmpty() is how a caller notices.
    EXPECT_TRUE(JwksVerifier::fromJwksJson(Json {{"keys", "none"}}).isEmpty());
    EXPECT_TRUE(JwksVerifier::fromJwksJson(Json::array()).isEmpty());
}
