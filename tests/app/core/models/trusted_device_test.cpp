/*
 * Checks the JSON form of a trusted device, the values derived from its fields, and its copying
 * and equality. Tests build a device either through the constructor, with makeTrusted, or through
 * fromJson on minimalMap, usually changing one entry first. Both helpers use the id dev-9, so
 * comparing devices with == says nothing about their other fields; tests that care compare the
 * JSON or single getters.
 */
#include "app/core/models/record_json.h"
#include "app/core/models/trusted_device.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace tavlimo;

namespace {

// Local time with 7 ms, so the expected text ends in ".007" and carries no zone offset.
const QDateTime kTrustedAt(QDate(2025, 2, 14), QTime(18, 5, 0, 7), Qt::LocalTime);

// The two nullopt before the sources are the last address and the last connection, the final one
// is the account id. The signing key is set, which canProveIdentity depends on.
TrustedDevice makeTrusted(
    QStringList sources, QString type = QStringLiteral("MacBook Pro"), QString name = QStringLiteral("Studio"))
{
    return TrustedDevice(QStringLiteral("dev-9"), std::move(name), std::move(type), QStringLiteral("cHVi"),
        QStringLiteral("c2ln"), QStringLiteral("AB12CD34EF"), kTrustedAt, std::nullopt, std::nullopt,
        std::move(sources), std::nullopt);
}

// Holds six of the eleven keys; the other five (signing key, last address, last connection,
// sources, account) may be absent. The fingerprint has five characters, one fewer than the short
// form takes.
Json minimalMap()
{
    return Json::parse(R"({"deviceId":"dev-9","deviceName":"Studio","deviceType":"iPhone","publicKey":"cHVi",
                           "publicKeyFingerprint":"AB12C","trustedAt":"2025-02-14T18:05:00.007"})");
}

} // namespace

TEST(TrustedDevice, WritesElevenKeysInOrderWithNulls)
{
    // An empty source list goes in, and "manual" must come out in trustSources below.
    const Json map = makeTrusted({}).toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items())
        keys.push_back(key);
    // The order is part of the check: a Json type that sorted its keys would put accountId first
    // and fail here.
    EXPECT_EQ(keys,
        (std::vector<std::string> { "deviceId", "deviceName", "deviceType", "publicKey", "signingPublicKey",
            "publicKeyFingerprint", "trustedAt", "lastIpAddress", "lastConnected", "trustSources", "accountId" }));
    EXPECT_TRUE(map["lastIpAddress"].is_null());
    EXPECT_TRUE(map["lastConnected"].is_null());
    EXPECT_TRUE(map["accountId"].is_null());
    EXPECT_EQ(map["trustSources"], Json::parse(R"(["manual"])"));
    EXPECT_EQ(map["trustedAt"], "2025-02-14T18:05:00.007");
}

TEST(TrustedDevice, RoundTripKeepsEveryField)
{
    const QDateTime last(QDate(2025, 3, 1), QTime(7, 0), Qt::LocalTime);
    const TrustedDevice device(QStringLiteral("dev-9"), QStringLiteral("Studio"), QStringLiteral("Linux"),
        QStringLiteral("cHVi"), std::nullopt, QStringLiteral("AB12CD34EF"), kTrustedAt, QStringLiteral("10.0.0.2"),
        last, { QStringLiteral("account"), QStringLiteral("manual") }, QStringLiteral("acct-1"));
    const TrustedDevice back = TrustedDevice::fromJson(device.toJson());
    // Compares the maps, because == on devices looks at the id alone and would pass even if other
    // fields were lost.
    EXPECT_EQ(back.toJson(), device.toJson());
    EXPECT_EQ(back.lastConnected(), last);
    EXPECT_EQ(back.trustSources(), (QStringList { QStringLiteral("account"), QStringLiteral("manual") }));
    // The signing key was nullopt, and it must still be absent after the round trip.
    EXPECT_FALSE(back.canProveIdentity());
}

TEST(TrustedDevice, SourceSetIsNeverEmptyAndCollapsesDuplicates)
{
    EXPECT_EQ(makeTrusted({}).trustSources(), QStringList { QStringLiteral("manual") });

    // An empty array, an absent key and an explicit null must all end as the single source
    // "manual".
    Json empty = minimalMap();
    empty["trustSources"] = Json::array();
    EXPECT_EQ(TrustedDevice::fromJson(empty).trustSources(), QStringList { QStringLiteral("manual") });
    EXPECT_EQ(TrustedDevice::fromJson(minimalMap()).trustSources(), QStringList { QStringLiteral("manual") });
    Json nulled = minimalMap();
    nulled["trustSources"] = nullptr;
    EXPECT_EQ(TrustedDevice::fromJson(nulled).trustSources(), QStringList { QStringLiteral("manual") });

    // Two equal entries collapse to one. No "manual" is added when another source is present, so
    // isManualTrusted stays false.
    Json twice = minimalMap();
    twice["trustSources"] = Json::parse(R"(["account","account"])");
    const TrustedDevice account = TrustedDevice::fromJson(twice);
    EXPECT_EQ(account.trustSources(), QStringList { QStringLiteral("account") });
    EXPECT_TRUE(account.isAccountTrusted());
    EXPECT_FALSE(account.isManualTrusted());
    EXPECT_EQ(account.toString(), QStringLiteral("TrustedDevice(id: dev-9, name: Studio, sources: {account})"));
    // Sources keep the order they were given in, here manual before account.
    EXPECT_EQ(makeTrusted({ QStringLiteral("manual"), QStringLiteral("account") }).toString(),
        QStringLiteral("TrustedDevice(id: dev-9, name: Studio, sources: {manual, account})"));
}

TEST(TrustedDevice, RejectsMissingOrMistypedFields)
{
    struct Case {
        const char* key;
        Json value; // null here means: remove the key
    };
    // lastConnected, signingPublicKey and accountId are not in minimalMap, so their rows add a
    // value of the wrong kind: they may be absent but not malformed. A bare string is not accepted
    // as a list of one source.
    const Case cases[] = {
        { "deviceId", nullptr },
        { "deviceName", 1 },
        { "publicKey", nullptr },
        { "trustedAt", nullptr },
        { "trustedAt", "not a time" },
        { "publicKeyFingerprint", false },
        { "lastConnected", "later" },
        { "lastConnected", 12 },
        { "trustSources", "manual" },
        { "trustSources", Json::parse("[1]") },
        { "signingPublicKey", 5 },
        { "accountId", Json::object() },
    };
    for (const auto& c : cases) {
        // A fresh map for each row, so that exactly one field is wrong and the exception can only
        // come from it.
        Json map = minimalMap();
        if (c.value.is_null())
            map.erase(c.key);
        else
            map[c.key] = c.value;
        EXPECT_THROW(TrustedDevice::fromJson(map), RecordFormatError) << c.key << " " << c.value.dump();
    }
}

TEST(TrustedDevice, CopyWithTouchesOnlyLastConnection)
{
    const TrustedDevice device = makeTrusted({ QStringLiteral("account") });
    const QDateTime when(QDate(2025, 3, 2), QTime(8, 0), Qt::LocalTime);
    const TrustedDevice seen = device.copyWith({ .lastConnected = when, .lastIpAddress = QStringLiteral("10.0.0.9") });
    EXPECT_EQ(seen.lastConnected(), when);
    EXPECT_EQ(seen.lastIpAddress(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(seen.trustSources(), device.trustSources());
    EXPECT_EQ(seen.trustedAt(), device.trustedAt());
    // A field left out of the argument means keep the present value, not clear it.
    const TrustedDevice unchanged = seen.copyWith({});
    EXPECT_EQ(unchanged.lastIpAddress(), QStringLiteral("10.0.0.9"));
}

TEST(TrustedDevice, FingerprintAndIdentityHelpers)
{
    // The short form is the first six characters: AB12CD34EF gives AB12CD. A shorter fingerprint,
    // such as AB12C below, is returned whole.
    EXPECT_EQ(makeTrusted({}).shortFingerprint(), QStringLiteral("AB12CD"));
    EXPECT_EQ(TrustedDevice::fromJson(minimalMap()).shortFingerprint(), QStringLiteral("AB12C"));
    EXPECT_TRUE(makeTrusted({}).canProveIdentity());
    Json emptyKey = minimalMap();
    // An empty signing key is accepted when reading but counts as no key.
    emptyKey["signingPublicKey"] = "";
    EXPECT_FALSE(TrustedDevice::fromJson(emptyKey).canProveIdentity());
}

TEST(TrustedDevice, DeviceIconFollowsTheFirstMatchingRule)
{
    // Order matters for "Android Web": it names both a phone system and the web, and the phone
    // icon must win, while "web browser" gets the globe. Empty and unknown types fall back to the
    // phone.
    const std::pair<const char*, const char*> cases[] = {
        { "MacBook Pro", "💻" },
        { "iPad Air", "📱" },
        { "web browser", "🌐" },
        { "Android Web", "📱" },
        { "", "📱" },
        { "Windows", "💻" },
        { "Tablet", "📱" },
        { "Smart fridge", "📱" },
    };
    for (const auto& [type, icon] : cases)
        EXPECT_EQ(makeTrusted({}, QString::fromUtf8(type)).deviceIcon(), QString::fromUtf8(icon)) << type;
}

TEST(TrustedDevice, EqualityAndHashFollowTheDeviceIdAlone)
{
    // The two devices differ in type, name and sources and share only the id.
    const TrustedDevice a = makeTrusted({}, QStringLiteral("Linux"), QStringLiteral("One"));
    const TrustedDevice b = makeTrusted({ QStringLiteral("account") }, QStringLiteral("iPhone"), QStringLiteral("Two"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // The set keeps one element only if the hash and == agree; with equal devices hashing
    // differently it could hold both.
    EXPECT_EQ(std::unordered_set<TrustedDevice>({ a, b }).size(), 1u);
}
