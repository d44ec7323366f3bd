/*
 * Pins down how a device record is written to JSON, read back, compared and copied. The tests
 * start from one of two samples: a fully built device, or a small JSON map that a test then
 * extends, damages or reads as it is. Reading is strict about types but fills in the flags and the
 * last-seen time, and the latter takes no part in equality.
 */
#include "app/core/models/device_model.h"
#include "app/core/models/record_json.h"
#include "app/core/utils/iso_time.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace tavlimo;

namespace {

// Local time keeps the expected text the same in whatever time zone the tests run, and the 345 ms
// would expose a format that drops fractions.
const QDateTime kSeen(QDate(2025, 3, 1), QTime(9, 30, 12, 345), Qt::LocalTime);

// The address and ip start out equal, which lets the copy test show that changing one leaves the
// other alone.
DeviceModel sampleDevice()
{
    return DeviceModel(QStringLiteral("dev-1"), QStringLiteral("Anna's Mac"), QStringLiteral("MacBook Pro"),
        QStringLiteral("192.168.1.20"), 5151, QStringLiteral("192.168.1.20"), std::nullopt, false, true, true, kSeen,
        true);
}

// Leaves out lastSeen, nickname and the four flags, so a successful read shows that these may be
// missing. It also shows that port 0 is accepted.
Json sampleMap()
{
    return Json::parse(R"({"id":"dev-1","name":"Phone","deviceType":"web","address":"10.0.0.5","port":0,
                           "ip":"10.0.0.5"})");
}

} // namespace

TEST(DeviceModel, WritesAllTwelveKeysInOrder)
{
    const Json map = sampleDevice().toJson();
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items())
        keys.push_back(key);
    // The expected order is not alphabetical, so this also depends on Json keeping keys in the
    // order they were inserted.
    EXPECT_EQ(keys,
        (std::vector<std::string> { "id", "name", "deviceType", "address", "port", "ip", "isConnected", "lastSeen",
            "nickname", "isWebDevice", "isValidated", "accountVerified" }));
    EXPECT_TRUE(map["port"].is_number_integer());
    // A missing nickname is written as null and its key stays, so the map has twelve keys either
    // way.
    EXPECT_TRUE(map["nickname"].is_null());
    EXPECT_EQ(map["lastSeen"], "2025-03-01T09:30:12.345");
    EXPECT_EQ(sampleDevice().toString(), json::dump(map));
}

TEST(DeviceModel, RoundTripKeepsEveryFieldAndAbsentNickname)
{
    const DeviceModel device = sampleDevice();
    const DeviceModel back = DeviceModel::fromJson(device.toJson());
    EXPECT_EQ(back, device);
    // Needs its own check because operator== ignores lastSeen.
    EXPECT_EQ(back.lastSeen(), kSeen);
    EXPECT_FALSE(back.nickname().has_value());
    EXPECT_TRUE(back.isConnected());
    EXPECT_TRUE(back.accountVerified());

    Json named = device.toJson();
    named["nickname"] = "Desk";
    EXPECT_EQ(DeviceModel::fromJson(named).nickname(), QStringLiteral("Desk"));
}

TEST(DeviceModel, MissingLastSeenIsNowAndDoesNotAffectEquality)
{
    test::VirtualClock clock;
    const DeviceModel parsed = DeviceModel::fromJson(sampleMap(), clock);
    EXPECT_EQ(parsed.lastSeen(), clock.now());

    const DeviceModel other = parsed.copyWith({ .lastSeen = clock.now().addDays(-3) });
    EXPECT_EQ(parsed, other);
    EXPECT_EQ(parsed.hash(), other.hash());
    // The set merges the two only if both the hash and operator== ignore the three-day difference.
    EXPECT_EQ(std::unordered_set<DeviceModel>({ parsed, other }).size(), 1u);
}

TEST(DeviceModel, FlagsDefaultToFalseWhenMissingOrNull)
{
    Json map = sampleMap();
    // Two flags are null here while isWebDevice and accountVerified are absent, so both ways of
    // leaving a flag out are covered.
    map["isValidated"] = nullptr;
    map["isConnected"] = nullptr;
    const DeviceModel parsed = DeviceModel::fromJson(map);
    EXPECT_FALSE(parsed.isValidated());
    EXPECT_FALSE(parsed.isConnected());
    EXPECT_FALSE(parsed.isWebDevice());
    EXPECT_FALSE(parsed.accountVerified());
}

TEST(DeviceModel, RejectsMissingOrMistypedFields)
{
    struct Case {
        const char* key;
        Json value; // null here means: remove the key
    };
    // Nothing is converted: "5151" is not parsed as a port, 5151.5 is not rounded, 2^64-1 does not
    // fit a signed 64-bit integer, and 1 does not pass for true. "yesterday" has the right type
    // but is not a readable time.
    const Case cases[] = {
        { "port", nullptr },
        { "port", "5151" },
        { "port", 5151.5 },
        { "port", Json(18446744073709551615ULL) },
        { "id", nullptr },
        { "name", 7 },
        { "ip", nullptr },
        { "address", false },
        { "deviceType", Json::array() },
        { "isValidated", "yes" },
        { "accountVerified", 1 },
        { "nickname", 3 },
        { "lastSeen", 1741000000000 },
        { "lastSeen", "yesterday" },
    };
    for (const auto& c : cases) {
        Json map = sampleMap();
        if (c.value.is_null())
            map.erase(c.key);
        else
            map[c.key] = c.value;
        EXPECT_THROW(DeviceModel::fromJson(map), RecordFormatError) << c.key << " " << c.value.dump();
    }
    EXPECT_THROW(DeviceModel::fromJson(Json::array()), RecordFormatError);
}

TEST(DeviceModel, CopyWithReplacesOnlyWhatIsGiven)
{
    const DeviceModel device = sampleDevice();
    // Fields not named in the braces stay unset and keep their old value. An explicit false still
    // counts as given, so isConnected really changes.
    const DeviceModel moved = device.copyWith({ .ip = QStringLiteral("10.1.1.1"), .isConnected = false });
    EXPECT_EQ(moved.ip(), QStringLiteral("10.1.1.1"));
    EXPECT_EQ(moved.address(), QStringLiteral("192.168.1.20"));
    EXPECT_FALSE(moved.isConnected());
    EXPECT_EQ(moved.name(), device.name());
    EXPECT_EQ(moved.port(), 5151);
    EXPECT_EQ(moved.lastSeen(), device.lastSeen());
    EXPECT_TRUE(moved.accountVerified());
    EXPECT_NE(moved, device);
}
