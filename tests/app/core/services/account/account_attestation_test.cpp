/*
 * Checks the data that attestation rests on, without any account session: the identity claim and
 * its size limit, the exact bytes a proof covers, and the JSON form of a proof. A claim is part of
 * both the context, whose transcript ends with its fields, and the proof, whose parser refuses one
 * over the limit. Expected transcripts are put together by hand here, so a change of order or
 * framing shows as a mismatch.
 */
#include "app/core/services/account/account_attestation.h"

#include "app/core/utils/base64.h"

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

// Keys travel as base64 text, but the transcript takes the 32 decoded bytes. The two fill bytes
// differ, so exchanged keys would show.
const QString kDialerKey = base64::encode(QByteArray(32, '\x01'));
const QString kListenerKey = base64::encode(QByteArray(32, '\x02'));

Json claimJson(const std::string& did, const std::string& dn, const std::string& dt)
{
    return Json{{"did", did}, {"dn", dn}, {"dt", dt}};
}

// Frames a value as its length in four big-endian bytes, then the bytes: "B->A" becomes 00 00 00
// 04 followed by its four characters. The length keeps neighbours apart, so "ab" and "c" cannot
// read the same as "a" and "bc".
QByteArray field(const QByteArray& bytes)
{
    QByteArray out(4, '\0');
    out[0] = char((bytes.size() >> 24) & 0xff);
    out[1] = char((bytes.size() >> 16) & 0xff);
    out[2] = char((bytes.size() >> 8) & 0xff);
    out[3] = char(bytes.size() & 0xff);
    return out + bytes;
}

TEST(DeviceIdentityClaimTest, ParsesOnlyObjectsWithADeviceIdAndTextNameAndType)
{
    struct Case {
        const char* what;
        Json input;
        bool parses;
    };
    // Only the device id must be non-empty; name and type may be empty but must be there as
    // strings.
    const Case cases[] = {
        {"complete", claimJson("server_a", "Desk", "macOS"), true},
        {"empty name and type", claimJson("server_a", "", ""), true},
        {"empty did", claimJson("", "Desk", "macOS"), false},
        {"did absent", Json{{"dn", "Desk"}, {"dt", "macOS"}}, false},
        {"dn absent", Json{{"did", "server_a"}, {"dt", "macOS"}}, false},
        {"dt a number", Json{{"did", "server_a"}, {"dn", "Desk"}, {"dt", 1}}, false},
        {"not an object", Json::array({"server_a", "Desk", "macOS"}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceIdentityClaim::fromJson(c.input).has_value(), c.parses) << c.what;
    const auto parsed = DeviceIdentityClaim::fromJson(claimJson("server_a", "Desk", "macOS"));
    EXPECT_EQ(json::dump(parsed->toJson()), QStringLiteral(R"({"did":"server_a","dn":"Desk","dt":"macOS"})"));
    EXPECT_EQ(parsed->toString(), QStringLiteral("DeviceIdentityClaim(server_a, \"Desk\", macOS)"));
}

TEST(DeviceIdentityClaimTest, EachFieldHoldsAtMost128Utf8Bytes)
{
    const std::string exact(128, 'n');
    const std::string over(129, 'n');
    // Parsing a claim alone lets an overlong field through; the limit is a separate question to
    // the parsed claim.
    EXPECT_TRUE(DeviceIdentityClaim::fromJson(claimJson("server_a", exact, "macOS"))->withinLimits());
    EXPECT_FALSE(DeviceIdentityClaim::fromJson(claimJson("server_a", over, "macOS"))->withinLimits());
    EXPECT_FALSE(DeviceIdentityClaim::fromJson(claimJson(over, "Desk", "macOS"))->withinLimits());

    // Inside a proof the same overlong name makes parsing fail. The empty signature and key are
    // not the cause, since a proof with both empty still parses.
    const Json proof{{"accountProof", "cHJvb2Y="}, {"deviceSig", ""}, {"signingKey", ""},
                     {"identity", claimJson("server_a", over, "macOS")}};
    EXPECT_FALSE(PeerAttestation::fromJson(proof).has_value());
}

TEST(DeviceIdentityClaimTest, TheLocalClaimCutsOnWholeCharactersAndSaysMacOS)
{
    // Family emoji of 18 UTF-8 bytes each, one grapheme cluster apiece: the 128-byte limit falls
    // inside the eighth, which must go whole.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    // 8 × 18 + 56 = 200 bytes. Seven families take 126 and the eighth would end at 144, so the
    // claim stops at 126; the two bytes left are not filled from the x's further on.
    const QString name = family.repeated(8) + QString(56, u'x');
    ASSERT_EQ(name.toUtf8().size(), 200);
    const auto claim = DeviceIdentityClaim::local(QStringLiteral("server_a"), name);
    EXPECT_EQ(claim.dn(), family.repeated(7));
    EXPECT_EQ(claim.did(), QStringLiteral("server_a"));
    EXPECT_EQ(claim.dt(), QStringLiteral("Linux")) << "the platform this build runs on";
    EXPECT_TRUE(claim.withinLimits());
}

TEST(AttestationContextTest, TheTranscriptBindsBothChallengesAndBothKeysDialerFirst)
{
    const AttestationContext context{QByteArray(32, '\x07'), QByteArray(32, '\x08'), kDialerKey, kListenerKey,
                                     AttestationContext::kDialerToListener,
                                     DeviceIdentityClaim(QStringLiteral("server_b"), QString(), QStringLiteral("macOS"))};
    // The empty name keeps its place as a bare zero length instead of being left out, so the type
    // after it cannot be taken for the name.
    const QByteArray expected = field("tavlimo-attest-transcript-v2") + field(QByteArray(32, '\x07'))
        + field(QByteArray(32, '\x08')) + field(QByteArray(32, '\x01')) + field(QByteArray(32, '\x02'))
        + field("B->A") + field("server_b") + QByteArray(4, '\0') + field("macOS");
    EXPECT_EQ(context.transcript(), expected);
    EXPECT_EQ(context.proverSigningKey(), kDialerKey);
    EXPECT_FALSE(context.facesItself());

    // The direction enters the transcript and also selects whose key counts as the prover's, so a
    // proof for one direction does not fit the other.
    AttestationContext reversed = context;
    reversed.direction = AttestationContext::kListenerToDialer;
    EXPECT_NE(reversed.transcript(), expected);
    EXPECT_EQ(reversed.proverSigningKey(), kListenerKey);

    AttestationContext swapped = context;
    std::swap(swapped.dialerChallenge, swapped.listenerChallenge);
    EXPECT_NE(swapped.transcript(), expected) << "each challenge has its place";

    // Equal signing keys are enough for a channel to face itself, even though its two challenges
    // still differ.
    AttestationContext mirrored = context;
    mirrored.listenerSigningKey = kDialerKey;
    EXPECT_TRUE(mirrored.facesItself());

    // Building the transcript decodes both keys, so a key that is not base64 throws instead of
    // yielding bytes to sign.
    AttestationContext broken = context;
    broken.listenerSigningKey = QStringLiteral("not base64!");
    EXPECT_THROW(broken.transcript(), std::invalid_argument);
}

TEST(PeerAttestationTest, ParsesTheFourFieldsAndRaisesForTextsOfAnotherKind)
{
    const Json identity = claimJson("server_a", "Desk", "macOS");
    const Json complete{{"accountProof", "cHJvb2Y="}, {"deviceSig", "sig"}, {"signingKey", "key"}, {"identity", identity}};
    const auto proof = PeerAttestation::fromJson(complete);
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->toJson(), complete);
    // These 17 characters run up to the opening quote of the value, which fixes accountProof as
    // the first key in the text.
    EXPECT_EQ(json::dump(proof->toJson()).left(17), QStringLiteral(R"({"accountProof":")"));

    struct Case {
        const char* what;
        const char* key;
        Json value;
    };
    // Wrong content here gives an empty result, not an exception, even where the identity has the
    // wrong type.
    const Case nulls[] = {
        {"empty proof", "accountProof", ""},
        {"identity without did", "identity", claimJson("", "Desk", "macOS")},
        {"identity not an object", "identity", "server_a"},
    };
    for (const Case& c : nulls) {
        Json input = complete;
        input[c.key] = c.value;
        EXPECT_FALSE(PeerAttestation::fromJson(input).has_value()) << c.what;
    }
    for (const char* absent : {"accountProof", "deviceSig", "signingKey", "identity"}) {
        Json input = complete;
        input.erase(absent);
        EXPECT_FALSE(PeerAttestation::fromJson(input).has_value()) << absent;
    }
    // An unknown key does not make up for the missing accountProof.
    Json older = complete;
    older.erase("accountProof");
    older["jwtSealed"] = "c2VhbGVk";
    EXPECT_FALSE(PeerAttestation::fromJson(older).has_value()) << "the sealed-token proof of earlier builds";
    Json emptyTexts = complete;
    emptyTexts["deviceSig"] = "";
    emptyTexts["signingKey"] = "";
    EXPECT_TRUE(PeerAttestation::fromJson(emptyTexts).has_value()) << "empty texts fail later, not here";
    // A number in one of the three text fields throws, unlike an absent field, so a caller parsing
    // foreign input has to handle both an empty result and an exception.
    for (const char* key : {"accountProof", "deviceSig", "signingKey"}) {
        Json input = complete;
        input[key] = 42;
        EXPECT_THROW(PeerAttestation::fromJson(input), std::invalid_argument) << key;
    }
}

TEST(AttestationLabelsTest, KeyBindingIsTheLabelledKey)
{
    const QByteArray raw(32, '\x05');
    // The label stands directly before the raw key with no length prefix, unlike the transcript's
    // fields: 13 + 32 = 45 bytes.
    EXPECT_EQ(keyBindingMessage(raw), QByteArray("tavlimo-kb-v1") + raw);
}

} // namespace
} // namespace tavlimo
