/*
 * Turns a published key set into RSA keys looked up by kid, and checks signed tokens against them
 * without any network access. A token is split into its three parts, its header picks the key, and
 * the signature is checked over the text as it arrived. Expiry, start time, audience and issuer
 * are judged only after the signature holds, so no verdict rests on unsigned claims. Each failed
 * check ends the run with its own reason code, and success hands the decoded claims to the caller.
 */
#include "app/core/services/account/jwks_verifier.h"

#include "app/core/utils/base64.h"
#include "app/core/utils/outside_json.h"

#include <QStringDecoder>
#include <QStringList>

#include <cmath>
#include <limits>

namespace tavlimo {

namespace {

constexpr qint64 kAllowedSkewSeconds = 60;

// JWT parts and JWK numbers: URL-safe Base64 without padding. The standard alphabet and padding
// are tolerated, as the decoder of the service's own tooling does.
std::optional<QByteArray> decodeBase64Url(QString text)
{
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Padding is restored from the length: "AQ" (2 left over) becomes "AQ==", "AQI" (3 left over)
    // becomes "AQI=", and "AQAB" stays as it is. A remainder of 1 is no valid Base64 length and
    // goes to the decoder unpadded.
    if (text.size() % 4 == 2)
        text += QStringLiteral("==");
    else if (text.size() % 4 == 3)
        text += QLatin1Char('=');
    return base64::decode(text, base64::Alphabet::Standard);
}

std::optional<Json> decodeJsonObject(const QString& part)
{
    const auto bytes = decodeBase64Url(part);
    if (!bytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call. Storing the result as a QString is what runs the conversion, so it must
    // come before hasError().
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*bytes);
    if (utf8.hasError())
        return std::nullopt;
    auto parsed = json::parseOutside(*bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    return parsed;
}

// A claim read as a whole number of seconds: integers as they are (saturated to 64 bits), reals
// truncated, decimal text parsed; anything else absent. A real that is not finite is reported
// apart, as no time can be read from it.
struct WholeNumber {
    std::optional<qint64> value;
    bool nonFinite = false;
};

WholeNumber wholeNumber(const Json& claims, const char* key)
{
    const auto it = claims.find(key);
    if (it == claims.end())
        return {};
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    // Unsigned goes first because is_number_integer() is also true for unsigned values, and one
    // above the signed maximum would turn negative when read as qint64.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return {value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<qint64>(value)};
    }
    if (it->is_number_integer())
        return {it->get<qint64>()};
    if (it->is_number_float()) {
        const double value = it->get<double>();
        if (!std::isfinite(value))
            return {std::nullopt, true};
        // Casting a double outside the 64-bit range is undefined, so values are cut off slightly
        // inside the limit of about 9.22e18.
        if (value >= 9.2e18)
            return {kMax};
        if (value <= -9.2e18)
            return {kMin};
        return {static_cast<qint64>(std::trunc(value))};
    }
    if (it->is_string()) {
        bool ok = false;
        const qint64 value = json::toQString(it->get<std::string>()).toLongLong(&ok);
        return {ok ? std::optional<qint64>(value) : std::nullopt};
    }
    return {};
}

// "aud" may be one text or a list. In a list one exact match is enough and entries that are not
// text are passed over, so ["a", 5, "b"] matches "b".
bool audienceMatches(const Json& claims, const QString& audience)
{
    const auto it = claims.find("aud");
    if (it == claims.end())
        return false;
    const std::string expected = json::toStd(audience);
    if (it->is_string())
        return it->get<std::string>() == expected;
    if (it->is_array())
        for (const Json& entry : *it)
            if (entry.is_string() && entry.get<std::string>() == expected)
                return true;
    return false;
}

} // namespace

std::optional<JwksKey> JwksKey::fromJwk(const Json& jwk)
{
    // An absent "kty" compares unequal to "RSA" as well, so it is turned down here too.
    if (!jwk.is_object() || json::stringField(jwk, "kty") != QLatin1String("RSA"))
        return std::nullopt;
    const auto kid = json::stringField(jwk, "kid");
    const auto n = json::stringField(jwk, "n");
    const auto e = json::stringField(jwk, "e");
    if (!kid || !n || !e)
        return std::nullopt;
    if (const auto alg = jwk.find("alg"); alg != jwk.end() && !alg->is_string())
        return std::nullopt;
    const auto modulus = decodeBase64Url(*n);
    const auto exponent = decodeBase64Url(*e);
    if (!modulus || !exponent)
        return std::nullopt;
    auto key = crypto::RsaPublicKey::fromModulusAndExponent(*modulus, *exponent);
    if (!key)
        return std::nullopt;
    return JwksKey {*kid, std::move(*key)};
}

JwksVerifier JwksVerifier::fromJwksJson(const Json& document)
{
    // A document of the wrong shape gives an empty verifier rather than an error; verify() then
    // answers "unknown_kid" for any token that gets as far as the key lookup.
    JwksVerifier verifier;
    if (!document.is_object())
        return verifier;
    const auto keys = document.find("keys");
    if (keys == document.end() || !keys->is_array())
        return verifier;
    for (const Json& entry : *keys)
        if (auto key = JwksKey::fromJwk(entry))
            verifier.keys_.insert_or_assign(key->kid, std::move(*key));
    return verifier;
}

JwtVerifyResult JwksVerifier::verify(const QString& token, const JwtExpectations& expectations) const
{
    // Empty parts are kept by split(), so "a.b." still has three parts and fails at a later check.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return JwtVerifyResult::fail(QStringLiteral("malformed_token"));
    const auto header = decodeJsonObject(parts[0]);
    auto payload = decodeJsonObject(parts[1]);
    if (!header || !payload)
        return JwtVerifyResult::fail(QStringLiteral("bad_json"));
    if (json::stringField(*header, "alg") != QLatin1String("RS256"))
        return JwtVerifyResult::fail(QStringLiteral("unsupported_alg"));
    const auto kid = json::stringField(*header, "kid");
    if (!kid)
        return JwtVerifyResult::fail(QStringLiteral("missing_kid"));
    const auto key = keys_.find(*kid);
    if (key == keys_.end())
        return JwtVerifyResult::fail(QStringLiteral("unknown_kid"));
    // The signature covers the encoded text, so the received parts are joined again; re-encoding
    // the parsed JSON could change bytes and break a valid signature.
    const QByteArray signingInput = (parts[0] + QLatin1Char('.') + parts[1]).toUtf8();
    const auto signature = decodeBase64Url(parts[2]);
    if (!signature)
        return JwtVerifyResult::fail(QStringLiteral("bad_signature_encoding"));
    if (!key->second.publicKey.verifySha256(signingInput, *signature))
        return JwtVerifyResult::fail(QStringLiteral("signature_invalid"));

    // With 60 s of skew, exp = 1000 is accepted up to now = 1060 and "expired" from 1061. An exp
    // that cannot be read as a number is reported as missing.
    const qint64 now = expectations.nowSeconds;
    const WholeNumber exp = wholeNumber(*payload, "exp");
    if (!exp.value)
        return JwtVerifyResult::fail(QStringLiteral("missing_exp"));
    // Written as subtractions so that a far-future claim cannot overflow.
    if (now - kAllowedSkewSeconds > *exp.value)
        return JwtVerifyResult::fail(QStringLiteral("expired"));
    // nbf is optional, so its absence passes. With nbf = 1000 the token is accepted from now = 940
    // on.
    const WholeNumber nbf = wholeNumber(*payload, "nbf");
    if (nbf.nonFinite || (nbf.value && *nbf.value > now + kAllowedSkewSeconds))
        return JwtVerifyResult::fail(QStringLiteral("not_yet_valid"));
    if (!audienceMatches(*payload, expectations.audience))
        return JwtVerifyResult::fail(QStringLiteral("aud_mismatch"));
    // A missing "iss" is an empty optional, which never equals the expected text, so it fails here
    // as well.
    if (json::stringField(*payload, "iss") != expectations.issuer)
        return JwtVerifyResult::fail(QStringLiteral("iss_mismatch"));
    return JwtVerifyResult::ok(std::move(*payload));
}

} // namespace tavlimo
