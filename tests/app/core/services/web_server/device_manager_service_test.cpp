/*
 * Checks which changes to device records become registry events, and what a peer may change about
 * its own record, on a virtual clock and in-memory preferences. Calls on the manager update its
 * records, the registry publishes the admitted ones on its stream, and follow() collects them in a
 * vector. Delivery comes after the publishing call, so the tests drain events or advance the clock
 * before expecting one. A first validation publishes twice, the second time 100 ms later. The
 * registry is also tested by itself, with JSON input.
 */
#include "app/core/platform/preference_store.h"
#include "app/core/services/web_server/device_manager_service.h"
#include "app/core/services/web_server/discovery_service.h"
#include "app/core/services/device_identity/device_fingerprint.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tavlimo {
namespace {

DeviceModel device(const QString& id, bool validated, const QString& name = {})
{
    return DeviceModel(id, name.isEmpty() ? QStringLiteral("Name of ") + id : name, QStringLiteral("desktop"),
        QStringLiteral("192.168.1.9"), 0, QStringLiteral("192.168.1.9"), std::nullopt, false, validated);
}

// Collects every event of the registry's stream.
void follow(DiscoveryService& registry, std::vector<DeviceModel>& events)
{
    // The vector is captured by reference and the connection has no context object, so it lasts as
    // long as the registry; the vector has to be there whenever an event is delivered.
    QObject::connect(
        &registry, &DiscoveryService::deviceStream, [&events](const DeviceModel& d) { events.push_back(d); });
}

// Member order matters: make() runs while the members are being initialised and passes pointers to
// the clock, preferences and registry, so these come before the manager.
struct Rig {
    test::VirtualClock clock;
    MemoryPreferenceStore preferences;
    DiscoveryService registry { clock };
    std::unique_ptr<DeviceManagerService> manager = make();
    std::vector<DeviceModel> events;

    Rig() { follow(registry, events); }

    // Can be called again to stand for a restart: the new manager gets the same preferences,
    // registry and clock, so only what was stored carries over. Newcomers are named with
    // DeviceFingerprint::shortId, which the tests call for their expected names.
    std::unique_ptr<DeviceManagerService> make()
    {
        return std::make_unique<DeviceManagerService>(DeviceManagerService::Collaborators {
            &preferences, &registry, &clock, DeviceFingerprint::shortId, nullptr });
    }
    DeviceModel event(int i) const { return events.at(size_t(i)); }
};

TEST(DeviceManagerService, ServerDeviceIdIsCreatedOnceAndKept)
{
    Rig rig;
    const QString id = rig.manager->serverDeviceId().value();
    // The pattern is "server_" and a random UUID: the fixed 4 is the version digit and [89ab] the
    // variant digit.
    EXPECT_TRUE(QRegularExpression(
        QStringLiteral("^server_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(id)
                    .hasMatch())
        << id.toStdString();
    EXPECT_EQ(rig.preferences.getString(DeviceManagerService::kServerDeviceIdKey), id);
    // A second manager over the same preferences has to read the stored id; a newly generated one
    // would differ.
    rig.manager = rig.make();
    EXPECT_EQ(rig.manager->serverDeviceId(), id);
}

TEST(DeviceManagerService, BrokenPreferencesGiveATemporaryIdThatIsNotStored)
{
    Rig rig;
    // The rig's first manager may already have stored an id, so it is removed before writes start
    // to fail. The next manager then finds nothing to read and cannot save.
    rig.preferences.remove(DeviceManagerService::kServerDeviceIdKey);
    rig.preferences.failWrites = true;
    test::LogCapture logs;
    rig.manager = rig.make();
    // The temporary id is built from the clock's milliseconds. The virtual clock does not move by
    // itself, so the exact value can be expected.
    EXPECT_EQ(rig.manager->serverDeviceId(), QStringLiteral("server_%1").arg(rig.clock.nowMs()));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Error reading or saving device ID: ")));
    EXPECT_FALSE(rig.preferences.contains(DeviceManagerService::kServerDeviceIdKey));
}

TEST(DeviceManagerService, HoldsUnadmittedRecordsAndPublishesAdmittedOnes)
{
    Rig rig;
    // A record that is not validated can be looked up in the manager but is not published.
    rig.manager->updateDeviceInfo(QStringLiteral("a"), device(QStringLiteral("a"), false));
    test::drainEvents();
    EXPECT_EQ(rig.events.size(), 0);
    EXPECT_TRUE(rig.manager->getDeviceInfo(QStringLiteral("a")).has_value());

    // First validation: two online, validated events 100 ms apart.
    rig.manager->updateDeviceValidationStatusById(QStringLiteral("a"));
    test::drainEvents();
    ASSERT_EQ(rig.events.size(), 1);
    EXPECT_TRUE(rig.event(0).isConnected());
    EXPECT_TRUE(rig.event(0).isValidated());
    rig.clock.advance(std::chrono::milliseconds(100));
    ASSERT_EQ(rig.events.size(), 2);
    EXPECT_TRUE(rig.event(1).isValidated());

    // Later validation of the same device: exactly one event.
    rig.manager->updateDeviceValidationStatusById(QStringLiteral("a"));
    // Twice the 100 ms gap, so a wrongly scheduled second event would have arrived by now and made
    // the total 4 instead of 3.
    rig.clock.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.events.size(), 3);

    test::LogCapture logs;
    rig.manager->updateDeviceValidationStatusById(QStringLiteral("nobody"));
    test::drainEvents();
    EXPECT_EQ(rig.events.size(), 3);
    EXPECT_TRUE(logs.contains(
        LogLevel::Warning, QStringLiteral("Cannot update device validation status: device info not found for nobody")));
}

TEST(DeviceManagerService, UnprovenClaimsDoNotChangeWhatIsKnown)
{
    Rig rig;
    DeviceModel known = device(QStringLiteral("dev-1"), true);
    rig.manager->updateDeviceInfo(known.id(), known);
    test::drainEvents();
    // Drops the event of the validated update above, so that the later count of 0 speaks for the
    // claim alone.
    rig.events.clear();

    // The claim says of itself that it is validated, yet the known name is returned and nothing is
    // published.
    const DeviceModel claim = device(QStringLiteral("dev-1"), true, QStringLiteral("Impostor"));
    const DeviceModel kept = rig.manager->updateDeviceInfoUntrustedDisplay(claim.id(), claim);
    EXPECT_EQ(kept.name(), known.name());
    test::drainEvents();
    EXPECT_EQ(rig.events.size(), 0);

    const DeviceModel stranger = device(QStringLiteral("abcdefghijk"), false, QStringLiteral("Boss's Mac"));
    test::LogCapture logs;
    // An unknown id gets a placeholder: the 11-character id is cut to a 7-character name, and the
    // claimed name and address appear only in the log.
    const DeviceModel placeholder = rig.manager->updateDeviceInfoUntrustedDisplay(stranger.id(), stranger);
    const QString shortName = DeviceFingerprint::shortId(QStringLiteral("abcdefghijk"));
    EXPECT_EQ(shortName.size(), 7);
    EXPECT_EQ(placeholder.name(), shortName);
    EXPECT_TRUE(placeholder.ip().isEmpty());
    EXPECT_TRUE(placeholder.address().isEmpty());
    EXPECT_EQ(placeholder.port(), 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("🔒 SECURITY(H-3): 受限收编新建 abcdefghijk 的占位条目（name=") + shortName
        + QStringLiteral("，不采信自报名=Boss's Mac / 自报IP=192.168.1.9，isValidated=false）")));
}

TEST(DeviceManagerService, ConfirmedIdentityNamesNewcomersByShortIdAndKeepsKnownNames)
{
    Rig rig;
    // The empty and blank texts count as not given, so the name falls back to the short id and the
    // type to "Unknown". The record still comes out verified, validated and connected.
    const DeviceModel fresh = rig.manager->applyConfirmedIdentity(
        QStringLiteral("peer-123456789"), QString(), std::nullopt, QStringLiteral(" "));
    EXPECT_EQ(fresh.name(), DeviceFingerprint::shortId(QStringLiteral("peer-123456789")));
    EXPECT_EQ(fresh.deviceType(), QStringLiteral("Unknown"));
    EXPECT_TRUE(fresh.accountVerified() && fresh.isValidated() && fresh.isConnected());

    rig.manager->updateDeviceInfo(QStringLiteral("known"), device(QStringLiteral("known"), true));
    const DeviceModel again = rig.manager->applyConfirmedIdentity(
        QStringLiteral("known"), QString(), QStringLiteral(" 10.0.0.7 "), QString());
    EXPECT_EQ(again.name(), QStringLiteral("Name of known"));
    EXPECT_EQ(again.deviceType(), QStringLiteral("desktop"));
    EXPECT_EQ(again.ip(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(again.address(), QStringLiteral("10.0.0.7"));
}

TEST(DiscoveryService, NormalisesStoresAndAnnouncesAfterTheCall)
{
    test::VirtualClock clock;
    DiscoveryService registry(clock);
    std::vector<DeviceModel> events;
    follow(registry, events);

    // With only a name given, the rest is filled in: an id from the clock, port 80, ip "unknown"
    // and type "web".
    registry.addDevice(Json { { "name", "Phone" } });
    EXPECT_EQ(events.size(), 0); // delivered after the publishing call returned
    test::drainEvents();
    ASSERT_EQ(events.size(), 1);
    const auto stored = registry.getAllDevices().front();
    EXPECT_EQ(stored.id(), QStringLiteral("web_%1").arg(clock.nowMs()));
    EXPECT_EQ(stored.port(), 80);
    EXPECT_EQ(stored.ip(), QStringLiteral("unknown"));
    EXPECT_EQ(stored.deviceType(), QStringLiteral("web"));

    // No "ip" is given, so it is taken from "address"; the "nickname" is not taken over.
    registry.addDevice(
        Json { { "id", "d" }, { "address", "10.0.0.3" }, { "nickname", "ignored" }, { "isConnected", true } });
    EXPECT_EQ(registry.device(QStringLiteral("d"))->ip(), QStringLiteral("10.0.0.3"));
    EXPECT_FALSE(registry.device(QStringLiteral("d"))->nickname().has_value());

    test::LogCapture logs;
    // A name or id that is not a string rejects the whole record: one log line each, nothing
    // stored, and the event count stays at the 2 of the valid records.
    registry.addDevice(Json { { "id", "bad" }, { "name", 5 } });
    registry.addDevice(Json { { "id", 7 } });
    test::drainEvents();
    EXPECT_EQ(events.size(), 2);
    EXPECT_FALSE(registry.device(QStringLiteral("bad")).has_value());
    EXPECT_EQ(logs.count(QStringLiteral("添加Web设备失败: ")), 2);

    EXPECT_EQ(registry.getConnectedDevices().size(), 1u);
    // Removing keeps the record, marks it disconnected and publishes that, so both devices are
    // still listed.
    registry.removeDevice(QStringLiteral("d"));
    test::drainEvents();
    EXPECT_EQ(events.size(), 3);
    EXPECT_FALSE(registry.device(QStringLiteral("d"))->isConnected());
    EXPECT_EQ(registry.getAllDevices().size(), 2u);

    // Removing for good deletes the record without an event, and removing an unknown id publishes
    // nothing either: the count stays at 3 and only the first device is left.
    registry.permanentlyRemoveDevice(QStringLiteral("d"));
    registry.removeDevice(QStringLiteral("nobody"));
    test::drainEvents();
    EXPECT_EQ(events.size(), 3);
    EXPECT_EQ(registry.getAllDevices().size(), 1u);
    EXPECT_FALSE(registry.isWebDevice(QStringLiteral("d")));
}

// A validation burst (many connections admitted within the same 100 ms) loses no second
// publication: each validated device is announced twice.
TEST(DeviceManagerService, EverySecondPublicationOfABurstOfValidationsRuns)
{
    // All 80 second publications fall due at the same moment. Remembering only the latest pending
    // one would give 81 events here instead of 160.
    Rig rig;
    constexpr int devices = 80;
    for (int i = 0; i < devices; ++i) {
        const QString id = QStringLiteral("web_burst_%1").arg(i);
        rig.manager->updateDeviceInfo(id, device(id, false));
        rig.manager->updateDeviceValidationStatusById(id);
    }
    test::drainEvents();
    EXPECT_EQ(int(rig.events.size()), devices);
    rig.clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(int(rig.events.size()), 2 * devices);
}

// The record of a device no connection was admitted for goes with its connection; a validated
// one stays, and lookups stay right after the order of records shifts.
TEST(DeviceManagerService, OnlyRecordsNoConnectionWasAdmittedForAreForgotten)
{
    Rig rig;
    rig.manager->updateDeviceInfo(QStringLiteral("a"), device(QStringLiteral("a"), false));
    rig.manager->updateDeviceInfo(QStringLiteral("b"), device(QStringLiteral("b"), true));
    rig.manager->updateDeviceInfo(QStringLiteral("c"), device(QStringLiteral("c"), false));
    // Only "a" goes: "b" is validated and "unknown" has no record. That moves "b" to the front and
    // "c" from third place to second, so a lookup by an old position would miss "c".
    rig.manager->forgetUnadmittedDevice(QStringLiteral("a"));
    rig.manager->forgetUnadmittedDevice(QStringLiteral("b"));
    rig.manager->forgetUnadmittedDevice(QStringLiteral("unknown"));
    EXPECT_FALSE(rig.manager->getDeviceInfo(QStringLiteral("a")));
    ASSERT_TRUE(rig.manager->getDeviceInfo(QStringLiteral("b")));
    ASSERT_TRUE(rig.manager->getDeviceInfo(QStringLiteral("c")));
    EXPECT_EQ(rig.manager->getDeviceInfo(QStringLiteral("c"))->name(), QStringLiteral("Name of c"));
    ASSERT_EQ(rig.manager->allDevices().size(), 2u);
    EXPECT_EQ(rig.manager->allDevices()[0].first, QStringLiteral("b"));
    // The update has to find the moved record and rename it in place; adding it anew would make
    // the list 3 long.
    rig.manager->updateDeviceInfo(QStringLiteral("c"), device(QStringLiteral("c"), false, QStringLiteral("Renamed")));
    EXPECT_EQ(rig.manager->getDeviceInfo(QStringLiteral("c"))->name(), QStringLiteral("Renamed"));
    EXPECT_EQ(rig.manager->allDevices().size(), 2u);
}

} // namespace
} // namespace tavlimo
