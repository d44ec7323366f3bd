/*
 * Builds, serializes and parses the message envelope, and tells whether one is too old. The two
 * factories and the parser gather optional parts in a Fields value and hand it to the constructor,
 * which fills in a missing timestamp and nonce. Every envelope therefore has both, whichever way
 * it was made. Parsing throws on malformed input, so no partly read envelope comes out.
 */
#include "app/core/models/encrypted_message.h"

#include "app/core/models/record_json.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"
#include "app/core/utils/uuid.h"

namespace tavlimo {

namespace {
constexpr const char* kRecord = "EncryptedMessage";
constexpr qint64 kMsPerMinute = 60'000;
} // namespace

// The nonce is drawn only when none was given, so an envelope parsed with a nonce keeps it and can
// be written out again unchanged in that field.
EncryptedMessage::EncryptedMessage(QString type, QString senderId, Fields fields, const Clock& clock)
    : type_(std::move(type))
    , ciphertext_(std::move(fields.ciphertext))
    , iv_(std::move(fields.iv))
    , signature_(std::move(fields.signature))
    , senderId_(std::move(senderId))
    , sessionKeyEncrypted_(std::move(fields.sessionKeyEncrypted))
    , publicKey_(std::move(fields.publicKey))
    , signingPublicKey_(std::move(fields.signingPublicKey))
    , timestamp_(fields.timestamp ? *fields.timestamp : clock.now())
    , nonce_(fields.nonce ? std::move(*fields.nonce) : freshNonce())
    , metadata_(std::move(fields.metadata))
{
}

// The signing key and signature may be absent here, and then their keys are missing from the JSON;
// keyExchange takes both as plain strings, so it always carries them.
EncryptedMessage EncryptedMessage::handshake(const QString& publicKey, const QString& senderId,
    std::optional<QString> signingPublicKey, std::optional<QString> signature, std::optional<Json> deviceInfo,
    const Clock& clock)
{
    return EncryptedMessage(kHandshake, senderId,
        { .signature = std::move(signature),
            .publicKey = publicKey,
            .signingPublicKey = std::move(signingPublicKey),
            .metadata = std::move(deviceInfo) },
        clock);
}

EncryptedMessage EncryptedMessage::keyExchange(const QString& publicKey, const QString& senderId,
    const QString& signature, const QString& signingPublicKey, const Clock& clock)
{
    return EncryptedMessage(kKeyExchange, senderId,
        { .signature = signature, .publicKey = publicKey, .signingPublicKey = signingPublicKey }, clock);
}

QString EncryptedMessage::freshNonce()
{
    // The first 15 bytes give 20 characters, and the last byte gives two more and the "=="
    // padding, 24 in all.
    return base64::encode(uuid::randomBytes(16), base64::Alphabet::UrlSafe, true);
}

Json EncryptedMessage::toJson() const
{
    using record_json::putIfPresent;
    Json map = Json::object();
    map["type"] = type_.toStdString();
    putIfPresent(map, "ciphertext", ciphertext_);
    putIfPresent(map, "iv", iv_);
    putIfPresent(map, "signature", signature_);
    map["senderId"] = senderId_.toStdString();
    putIfPresent(map, "sessionKeyEncrypted", sessionKeyEncrypted_);
    putIfPresent(map, "publicKey", publicKey_);
    putIfPresent(map, "signingPublicKey", signingPublicKey_);
    map["timestamp"] = iso_time::formatLocal(timestamp_).toStdString();
    map["nonce"] = nonce_.toStdString();
    // Metadata is a JSON tree rather than text, and is copied in whole.
    if (metadata_)
        map["metadata"] = *metadata_;
    return map;
}

QString EncryptedMessage::toJsonString() const { return json::dump(toJson()); }

EncryptedMessage EncryptedMessage::fromJson(const Json& map, const Clock& clock)
{
    using namespace record_json;
    requireObject(map, kRecord);
    QString type = requireString(map, "type", kRecord);
    QString senderId = requireString(map, "senderId", kRecord);

    std::optional<Json> metadata;
    // An explicit null counts as absent, so writing the envelope again leaves the key out. An
    // array, number or text is refused, which keeps metadata an object for those who read it from
    // a parsed envelope.
    if (const auto it = map.find("metadata"); it != map.end() && !it->is_null()) {
        if (!it->is_object())
            throw RecordFormatError(QStringLiteral("EncryptedMessage: \"metadata\" must be a map or null"));
        metadata = *it;
    }

    // Designated initializers must follow the declaration order in EncryptedMessageFields, so a
    // new field goes in at the same place in both.
    Fields fields {
        .ciphertext = optionalString(map, "ciphertext", kRecord),
        .iv = optionalString(map, "iv", kRecord),
        .signature = optionalString(map, "signature", kRecord),
        .sessionKeyEncrypted = optionalString(map, "sessionKeyEncrypted", kRecord),
        .publicKey = optionalString(map, "publicKey", kRecord),
        .signingPublicKey = optionalString(map, "signingPublicKey", kRecord),
        .timestamp = optionalTime(map, "timestamp", kRecord),
        .nonce = optionalString(map, "nonce", kRecord),
        .metadata = std::move(metadata),
    };
    return EncryptedMessage(std::move(type), std::move(senderId), std::move(fields), clock);
}

// An age of 359,999 ms divides to 5 minutes and is still valid; 360,000 ms gives 6 and is expired.
// The limit is thus reached at six full minutes. Both times are compared as epoch milliseconds, so
// their time zones do not matter.
bool EncryptedMessage::isExpiredAt(const QDateTime& now) const
{
    // Integer division truncates toward zero, so a stamp in the future has an age of at most 0.
    const qint64 ageMinutes = (now.toMSecsSinceEpoch() - timestamp_.toMSecsSinceEpoch()) / kMsPerMinute;
    return ageMinutes > kMaxAgeMinutes;
}

QString EncryptedMessage::toString() const
{
    const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    // Encrypted is true only when ciphertext and iv are both present. All four texts go into one
    // arg call, which replaces the markers in a single pass, so a "%2" inside the type or sender
    // is not taken for a marker. Keys and ciphertext stay out of the text.
    return QStringLiteral("EncryptedMessage(type: %1, senderId: %2, encrypted: %3, signed: %4)")
        .arg(type_, senderId_, flag(ciphertext_ && iv_), flag(signature_.has_value()));
}

} // namespace tavlimo
