/*
 * Turns an account record into JSON text and back. Writing fills a JSON object field by field and
 * dumps it; reading parses the text, converts the fields and builds a record only when the
 * required ones hold. Both directions must agree on field names and on the two Base64 forms:
 * unpadded URL-safe for the keys, standard for the salt. Each path blanks the key strings left in
 * the JSON object before it returns.
 */
#include "app/core/services/account/zk/zk_account_record.h"

#include "app/core/services/account/zk/orvanta_kdf.h"
#include "app/core/utils/base64.h"

namespace tavlimo {

namespace {

QString unpaddedUrlSafe(const SecretBytes& key)
{
    return base64::encode(key.view().toByteArray(), base64::Alphabet::UrlSafe, false);
}

// Canonical unpadded URL-safe Base64 only: no "=" at all, no non-zero unused bits.
std::optional<SecretBytes> keyFrom(const Json& map, const char* key)
{
    const auto text = json::stringField(map, key);
    // Padding is refused before decoding, so a padded spelling of the same key bytes does not
    // count as a valid record.
    if (!text || text->contains(QLatin1Char('=')))
        return std::nullopt;
    auto decoded = base64::decode(*text, base64::Alphabet::UrlSafe, -1, false);
    if (!decoded)
        return std::nullopt;
    SecretBytes bytes = SecretBytes::copyOf(*decoded);
    // The decoder's plain buffer is a second copy of the key; it is wiped once SecretBytes holds
    // its own.
    wipeBytes(*decoded);
    return bytes;
}

} // namespace

QByteArray ZkAccountRecord::toJsonText() const
{
    Json map = Json::object();
    map["v"] = 1;
    map["email"] = json::toStd(email);
    map["context"] = keys.context().toJson();
    map["kwrap"] = json::toStd(unpaddedUrlSafe(keys.kwrap()));
    map["kauth_seed"] = json::toStd(unpaddedUrlSafe(keys.kauthSeed()));
    map["protected_user_key"] = json::toStd(protectedUserKey);
    map["salt"] = json::toStd(base64::encode(salt));
    map["kdf"] = kdf.toJson();
    map["recovery_enabled"] = recoveryEnabled;
    QByteArray text = json::dumpUtf8(map);
    // The dumped text already has its own copy of both keys, so blanking the object here does not
    // change the result.
    json::wipeString(map, "kwrap");
    json::wipeString(map, "kauth_seed");
    return text;
}

std::optional<ZkAccountRecord> ZkAccountRecord::tryParse(const QByteArray& text)
{
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    Json& map = *parsed;
    // The checks sit in a lambda so that every early return leaves only the lambda and still
    // passes the two wipes below it.
    auto read = [&map]() -> std::optional<ZkAccountRecord> {
        if (json::integerField(map, "v") != 1)
            return std::nullopt;
        const auto contextIt = map.find("context");
        if (contextIt == map.end())
            return std::nullopt;
        auto context = ClipboardAccountContext::fromJson(*contextIt);
        auto email = json::stringField(map, "email");
        auto kwrap = keyFrom(map, "kwrap");
        auto kauthSeed = keyFrom(map, "kauth_seed");
        auto protectedUserKey = json::stringField(map, "protected_user_key");
        const auto saltText = json::stringField(map, "salt");
        if (!context || !email || !kwrap || !kauthSeed || !protectedUserKey || !saltText)
            return std::nullopt;
        QByteArray salt;
        std::optional<KdfParams> kdf;
        // A malformed salt or cost is reported by exception; it is turned into nullopt here, as
        // for the other bad fields.
        try {
            salt = decodeStdBase64Strict(*saltText);
            const auto kdfIt = map.find("kdf");
            if (kdfIt == map.end())
                return std::nullopt;
            kdf = KdfParams::fromJson(*kdfIt);
        } catch (const ZkKdfException&) {
            return std::nullopt;
        }
        // A record without this flag is still accepted and reads as false.
        const bool recoveryEnabled = json::boolField(map, "recovery_enabled") == true;
        return ZkAccountRecord {*email, ClipboardAccountKeys(*context, std::move(*kwrap), std::move(*kauthSeed)),
                                *protectedUserKey, salt, *kdf, recoveryEnabled};
    };
    std::optional<ZkAccountRecord> record = read();
    json::wipeString(map, "kwrap");
    json::wipeString(map, "kauth_seed");
    return record;
}

} // namespace tavlimo
