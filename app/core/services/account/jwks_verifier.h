#pragma once

#include "app/core/crypto/rsa_public_key.h"
#include "app/core/utils/json.h"

#include <QString>

#include <map>
#include <optional>

namespace tavlimo {

// One RSA signing key of the account service's published key set.
struct JwksKey {
    QString kid;
    crypto::RsaPublicKey publicKey;

    // Null unless "kty" is "RSA", "kid", "n" and "e" are text, n and e decode, and "alg", when
    // present, is text.
    static std::optional<JwksKey> fromJwk(const Json& jwk);
};

class JwtVerifyResult {
public:
    static JwtVerifyResult ok(Json claims) { return JwtVerifyResult(true, std::nullopt, std::move(claims)); }
    static JwtVerifyResult fail(QString reason) { return JwtVerifyResult(false, std::move(reason), Json::object()); }

    bool valid() const { return valid_; }
    // A snake_case code ("expired", "aud_mismatch" …); absent on success.
    const std::optional<QString>& reason() const { return reason_; }
    const Json& claims() const { return claims_; }
    // The "sub" claim when it is text.
    std::optional<QString> subject() const { return json::stringField(claims_, "sub"); }

private:
    JwtVerifyResult(bool valid, std::optional<QString> reason, Json claims)
        : valid_(valid), reason_(std::move(reason)), claims_(std::move(claims)) {}

    bool valid_;
    std::optional<QString> reason_;
    Json claims_;
};

// What a token must satisfy beyond its signature.
struct JwtExpectations {
    QString issuer;
    QString audience;
    qint64 nowSeconds = 0;
};

// Offline verification of the account service's RS256 access tokens against its published keys.
class JwksVerifier {
public:
    // Every usable RSA key of the document's "keys" list, by kid (a later duplicate wins);
    // entries that are not objects or not usable keys are skipped.
    static JwksVerifier fromJwksJson(const Json& document);

    bool isEmpty() const { return keys_.empty(); }
    const std::map<QString, JwksKey>& keys() const { return keys_; }

    // Checks in order and reports the first failure: "malformed_token", "bad_json",
    // "unsupported_alg", "missing_kid", "unknown_kid", "bad_signature_encoding",
    // "signature_invalid", "missing_exp", "expired", "not_yet_valid", "aud_mismatch",
    // "iss_mismatch". The clock may be 60 s off either way. Never raises for token content.
    JwtVerifyResult verify(const QString& token, const JwtExpectations& expectations) const;

private:
    std::map<QString, JwksKey> keys_;
};

} // namespace tavlimo
