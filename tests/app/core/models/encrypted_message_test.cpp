/*
 * Covers the message envelope: the keys it writes and their order, what it refuses to read, how
 * nonces are formed and when an envelope counts as expired. The fixture's virtual clock is handed
 * to the constructors, the reader and the expiry check alike, so stamps and ages can be compared
 * to the millisecond. Zone handling is tested by placing hand-made timestamp text in a small
 * envelope and reading it back against that same clock.
 */
#include "app/core/models/encrypted_message.h"
#include "app/core/models/record_json.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/iso_time.h"
#include "tests/support/virtual_clock.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace std::chrono_literals;

namespace {

// Returns the keys in the order Json iterates them, so comparing the result checks the order as
// well as the set of keys.
std::vector<std::string> keysOf(const Json& map)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items())
        keys.push_back(key);
    return keys;
}

// The stamp written with an explicit offset that differs from this machine's own by three hours,
// so reading it as local time would land three hours off.
QString withForeignOffset(const QDateTime& time)
{
    const int local = time.toLocalTime().offsetFromUtc();
    // Moves toward zero and possibly across it, which keeps the offset within the usual range:
    // +10:00 becomes +07:00, -05:00 becomes -02:00 and UTC becomes -03:00.
    const int offset = local >= 0 ? local - 3 * 3600 : local + 3 * 3600;
    const QDateTime shifted = time.toTimeZone(QTimeZone(offset));
    // The sign is written separately from offset itself, because the hour alone can lose it: a
    // local -03:30 gives -1800 seconds, so 30 minutes, hour 00 and the text -00:30.
    const int minutes = std::abs(offset) / 60;
    return shifted.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral("%1%2:%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

class EncryptedMessageTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so advancing this clock in one does not shift
    // another.
    test::VirtualClock clock;

    // Takes the stamp as raw text, so a test can pass forms that toJson itself would not write.
    // The nonce is left out and the reader supplies one.
    Json envelopeStamped(const QString& timestamp) const
    {
        Json map = Json::object();
        map["type"] = "encrypted_message";
        map["senderId"] = "peer";
        map["timestamp"] = timestamp.toStdString();
        return map;
    }
};

} // namespace

TEST_F(EncryptedMessageTest, MinimalEnvelopeWritesFourKeys)
{
    const EncryptedMessage envelope(EncryptedMessage::kEncryptedMessage, QStringLiteral("me"), {}, clock);
    const Json map = envelope.toJson();
    // Parts that were not given are left out altogether, not written as null, while a nonce
    // appears although none was passed.
    EXPECT_EQ(keysOf(map), (std::vector<std::string> { "type", "senderId", "timestamp", "nonce" }));
    EXPECT_EQ(map["timestamp"], iso_time::formatLocal(clock.now()).toStdString());
    EXPECT_EQ(envelope.toJsonString(), json::dump(map));
    EXPECT_EQ(envelope.toString(),
        QStringLiteral("EncryptedMessage(type: encrypted_message, senderId: me, encrypted: false, signed: false)"));
}

TEST_F(EncryptedMessageTest, FullEnvelopeKeepsKeyOrderAndRoundTrips)
{
    Json metadata = Json::parse(R"({"name":"Desk","port":5151,"ratio":0.5})");
    const EncryptedMessage envelope(EncryptedMessage::kEncryptedMessage, QStringLiteral("me"),
        { .ciphertext = QStringLiteral("Y2lwaGVy"),
            .iv = QStringLiteral("aXY="),
            .signature = QStringLiteral("c2ln"),
            .sessionKeyEncrypted = QStringLiteral("c2s="),
            .publicKey = QStringLiteral("cGs="),
            .signingPublicKey = QStringLiteral("c3Br"),
            .metadata = metadata },
        clock);
    const Json map = envelope.toJson();
    // The order belongs to the envelope, not to the initializer above: senderId comes after
    // signature, and metadata closes the map.
    EXPECT_EQ(keysOf(map),
        (std::vector<std::string> { "type", "ciphertext", "iv", "signature", "senderId", "sessionKeyEncrypted",
            "publicKey", "signingPublicKey", "timestamp", "nonce", "metadata" }));
    // The port must stay an integer; written as 5151.0 it would be refused by a reader that
    // insists on whole numbers.
    EXPECT_TRUE(map["metadata"]["port"].is_number_integer());
    // Both flags turn true now that ciphertext and signature are set. The text gives only these
    // flags, not the key material or the ciphertext.
    EXPECT_EQ(envelope.toString(),
        QStringLiteral("EncryptedMessage(type: encrypted_message, senderId: me, encrypted: true, signed: true)"));

    // Goes through the text form, not just the Json object, so that escaping and number formatting
    // are part of the round trip.
    const auto reparsed = json::parse(envelope.toJsonString());
    ASSERT_TRUE(reparsed);
    const EncryptedMessage back = EncryptedMessage::fromJson(*reparsed, clock);
    EXPECT_EQ(back.toJson(), map);
    EXPECT_EQ(back.timestamp(), clock.now());
    EXPECT_EQ(back.nonce(), envelope.nonce());
}

TEST_F(EncryptedMessageTest, FreshNonceIsSixteenBytesUrlSafeWithPadding)
{
    // Sixteen bytes are five groups of three plus one left over: 20 characters, then 2 more and
    // two padding signs, 24 in all. The URL-safe alphabet uses - and _ in place of + and /.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{22}==$"));
    QSet<QString> seen;
    for (int i = 0; i < 64; ++i) {
        const QString nonce = EncryptedMessage::freshNonce();
        EXPECT_TRUE(shape.match(nonce).hasMatch()) << nonce.toStdString();
        const auto bytes = base64::decode(nonce, base64::Alphabet::UrlSafe, 16);
        EXPECT_TRUE(bytes.has_value()) << nonce.toStdString();
        seen.insert(nonce);
    }
    // A repeated nonce would be merged by the set and leave fewer than 64 entries.
    EXPECT_EQ(seen.size(), 64);
}

TEST_F(EncryptedMessageTest, HandshakeAndKeyExchangeFactories)
{
    // The three empty arguments are the signing key, the signature and the metadata, in that
    // order, as the full handshake below shows by its values.
    const EncryptedMessage bare = EncryptedMessage::handshake(
        QStringLiteral("pk"), QStringLiteral("me"), std::nullopt, std::nullopt, std::nullopt, clock);
    const Json bareMap = bare.toJson();
    EXPECT_EQ(keysOf(bareMap), (std::vector<std::string> { "type", "senderId", "publicKey", "timestamp", "nonce" }));
    EXPECT_EQ(bareMap["type"], "handshake");

    const Json info = Json::parse(R"({"deviceType":"Linux","deviceName":"Desk"})");
    const Json full = EncryptedMessage::handshake(
        QStringLiteral("pk"), QStringLiteral("me"), QStringLiteral("spk"), QStringLiteral("sig"), info, clock)
                          .toJson();
    EXPECT_EQ(full["metadata"], info);
    EXPECT_EQ(full["signingPublicKey"], "spk");
    EXPECT_EQ(full["signature"], "sig");

    // The signature text goes before the signing key text here, the reverse of the handshake call.
    // Both are strings, so the compiler would not notice a swap.
    const EncryptedMessage exchange = EncryptedMessage::keyExchange(
        QStringLiteral("pk"), QStringLiteral("srv"), QStringLiteral("sig"), QStringLiteral("spk"), clock);
    EXPECT_EQ(keysOf(exchange.toJson()),
        (std::vector<std::string> {
            "type", "signature", "senderId", "publicKey", "signingPublicKey", "timestamp", "nonce" }));
    EXPECT_EQ(exchange.type(), QStringLiteral("key_exchange"));
    // The clock has not moved between the two envelopes, so the nonce cannot come from the time
    // alone.
    EXPECT_NE(exchange.nonce(), bare.nonce());
}

TEST_F(EncryptedMessageTest, ReadingRejectsWrongTypes)
{
    // Type and senderId must be present as strings. The other fields may be missing, but one that
    // is present with the wrong type makes the whole envelope fail. The last text is valid JSON
    // that is not an object.
    const char* bad[] = {
        R"({"senderId":"peer"})",
        R"({"type":"encrypted_message","senderId":7})",
        R"({"type":null,"senderId":"peer"})",
        R"({"type":"encrypted_message"})",
        R"({"type":"encrypted_message","senderId":"peer","ciphertext":12})",
        R"({"type":"encrypted_message","senderId":"peer","nonce":["x"]})",
        R"({"type":"encrypted_message","senderId":"peer","signature":true})",
        R"({"type":"encrypted_message","senderId":"peer","metadata":"info"})",
        R"({"type":"encrypted_message","senderId":"peer","metadata":[1,2]})",
        R"({"type":"encrypted_message","senderId":"peer","timestamp":1741000000000})",
        R"({"type":"encrypted_message","senderId":"peer","timestamp":"last tuesday"})",
        R"(["type","senderId"])",
    };
    // Each text has to be well-formed JSON: a parse failure would throw a different exception type
    // and fail the expectation.
    for (const char* text : bad)
        EXPECT_THROW(EncryptedMessage::fromJson(Json::parse(text), clock), RecordFormatError) << text;
}

TEST_F(EncryptedMessageTest, MissingTimestampAndNonceAreFresh)
{
    // A null timestamp is treated like a missing one.
    const Json map = Json::parse(R"({"type":"encrypted_message","senderId":"peer","timestamp":null})");
    const EncryptedMessage first = EncryptedMessage::fromJson(map, clock);
    const EncryptedMessage second = EncryptedMessage::fromJson(map, clock);
    EXPECT_EQ(first.timestamp(), clock.now());
    EXPECT_FALSE(first.isExpired(clock));
    // The same map read twice gives two nonces, so a nonce filled in by the reader cannot be used
    // to recognise a repeated message.
    EXPECT_NE(first.nonce(), second.nonce());
    EXPECT_EQ(first.nonce().size(), 24);
    EXPECT_FALSE(first.metadata().has_value());
}

TEST_F(EncryptedMessageTest, AgeBoundaryCountsWholeMinutes)
{
    // Age is cut down to whole minutes and must exceed five. 5 min 59.999 s still counts as 5 and
    // passes; 6 min counts as 6 and is expired. Negative ages are stamps from the future, which do
    // not expire here.
    const std::pair<std::chrono::milliseconds, bool> cases[] = {
        { 0ms, false },
        { 5min, false },
        { 5min + 59s, false },
        { 5min + 59s + 999ms, false },
        { 6min, true },
        { 6min + 1ms, true },
        { 2h, true },
        { -10min, false },
        { -1ms, false },
    };
    for (const auto& [age, expired] : cases) {
        // The stamp is now minus the age, so an age of -10 min puts it ten minutes ahead of the
        // clock.
        const EncryptedMessage envelope(EncryptedMessage::kEncryptedMessage, QStringLiteral("peer"),
            { .timestamp = clock.now().addMSecs(-age.count()) }, clock);
        EXPECT_EQ(envelope.isExpired(clock), expired) << age.count() << " ms";
        EXPECT_EQ(envelope.isExpiredAt(clock.now()), expired) << age.count() << " ms";
    }

    // The boundary moves with the clock, not the wall.
    const EncryptedMessage envelope(EncryptedMessage::kEncryptedMessage, QStringLiteral("peer"), {}, clock);
    // The first step brings the age to 359,999 ms, still five whole minutes; the single
    // millisecond after it makes 360,000 and tips the result.
    clock.advance(5min + 59s + 999ms);
    EXPECT_FALSE(envelope.isExpired(clock));
    clock.advance(1ms);
    EXPECT_TRUE(envelope.isExpired(clock));
}

TEST_F(EncryptedMessageTest, StampWithZoneIsReadInThatZone)
{
    const QDateTime sixMinutesAgo = clock.now().addSecs(-6 * 60);
    const QDateTime oneMinuteAgo = clock.now().addSecs(-60);

    const QString zulu = iso_time::formatUtc(sixMinutesAgo);
    const EncryptedMessage fromUtc = EncryptedMessage::fromJson(envelopeStamped(zulu), clock);
    // Epoch milliseconds compare the instant itself, whatever zone the parsed value carries.
    EXPECT_EQ(fromUtc.timestamp().toMSecsSinceEpoch(), sixMinutesAgo.toMSecsSinceEpoch());
    EXPECT_TRUE(fromUtc.isExpired(clock));

    // Two stamps are needed because the three-hour error can go either way. East of UTC a misread
    // stamp looks three hours older, so the one-minute stamp would wrongly expire; where the local
    // offset is negative it lands in the future, so the six-minute stamp would wrongly stay valid.
    for (const QDateTime& stamp : { sixMinutesAgo, oneMinuteAgo }) {
        const QString text = withForeignOffset(stamp);
        const EncryptedMessage envelope = EncryptedMessage::fromJson(envelopeStamped(text), clock);
        EXPECT_EQ(envelope.timestamp().toMSecsSinceEpoch(), stamp.toMSecsSinceEpoch()) << text.toStdString();
        EXPECT_EQ(envelope.isExpired(clock), stamp == sixMinutesAgo) << text.toStdString();
        // Written back as this device's local time, without a zone.
        EXPECT_EQ(envelope.toJson()["timestamp"], iso_time::formatLocal(stamp).toStdString());
    }
}

TEST_F(EncryptedMessageTest, StampWithoutZoneIsLocalTime)
{
    const QDateTime fourMinutesAgo = clock.now().addSecs(-4 * 60);
    const EncryptedMessage envelope
        = EncryptedMessage::fromJson(envelopeStamped(iso_time::formatLocal(fourMinutesAgo)), clock);
    EXPECT_EQ(envelope.timestamp(), fourMinutesAgo);
    EXPECT_FALSE(envelope.isExpired(clock));

    // Three more digits after the milliseconds, as in .345123, must not stop the stamp from being
    // read as local time.
    const EncryptedMessage stale = EncryptedMessage::fromJson(
        envelopeStamped(iso_time::formatLocal(clock.now().addSecs(-7 * 60)) + QStringLiteral("123")), clock);
    EXPECT_TRUE(stale.isExpired(clock));
}
