#include "app/telemetry/storage/device_id_store.h"

#include "app/core/config/preference_write_error.h"
#include "app/core/platform/machine_info_source.h"
#include "app/core/platform/preference_store.h"
#include "app/telemetry/storage/device_binding.h"
#include "app/telemetry/storage/offline_storage_manager.h"
#include "tests/support/telemetry_rig.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace tavlimo;
using namespace tavlimo::telemetry;

namespace {

const QString idKey = QString::fromLatin1(DeviceIdStore::deviceIdKey);
const QString bindingKey = QString::fromLatin1(DeviceIdStore::bindingKey);
const QString queueKey = QString::fromLatin1(OfflineStorageManager::queueKey);

class DeviceIdTest : public ::testing::Test {
protected:
    // One run of the program on the machine `hardwareId` names.
    DeviceIdStore run(std::optional<QString> hardwareId)
    {
        machine.hardware = std::move(hardwareId);
        return DeviceIdStore(preferences, binding, [this] { return QStringLiteral("id-%1").arg(++generated); },
                             {queueKey});
    }

    MemoryPreferenceStore preferences;
    MemoryMachineInfoSource machine;
    ValueDeviceBinding binding{machine};
    int generated = 0;
};

} // namespace

TEST(DeviceBindingTest, DigestIsSha256OfTheLabelAndTheIdInLowerCaseHex)
{
    // sha256("tavlimo-telemetry-device-v1" "abc"), written down once: the label never changes.
    const QString digest = bindingDigest(QStringLiteral("abc"));
    EXPECT_EQ(digest.size(), 64);
    EXPECT_EQ(digest, digest.toLower());
    EXPECT_EQ(digest, bindingDigest(QStringLiteral("abc")));
    EXPECT_NE(digest, bindingDigest(QStringLiteral("abd")));
    EXPECT_EQ(digest, QStringLiteral("84c34b268645511b9634af72bb95f16ad67a2be41e6a4a700020ba0d2bc1e4c4"));
}

TEST_F(DeviceIdTest, FreshInstallationCopiedStoreAndAnOldInstallation)
{
    // A fresh installation gets an id and stores the digest of the machine, never the machine id.
    DeviceIdStore first = run(QStringLiteral("machine-a"));
    EXPECT_EQ(first.getDeviceId(), QStringLiteral("id-1"));
    EXPECT_EQ(first.getDeviceId(), QStringLiteral("id-1")); // one resolution per run
    EXPECT_EQ(preferences.getString(bindingKey), bindingDigest(QStringLiteral("machine-a")));
    EXPECT_FALSE(first.wasReset());

    // The same machine again keeps it.
    EXPECT_EQ(run(QStringLiteral("machine-a")).getDeviceId(), QStringLiteral("id-1"));

    // The preferences copied to another computer: a new id, and the queue of the first one goes.
    preferences.setString(queueKey, QStringLiteral("[]"));
    DeviceIdStore copied = run(QStringLiteral("machine-b"));
    EXPECT_EQ(copied.getDeviceId(), QStringLiteral("id-2"));
    EXPECT_TRUE(copied.wasReset());
    EXPECT_FALSE(preferences.contains(queueKey));
    EXPECT_EQ(preferences.getString(bindingKey), bindingDigest(QStringLiteral("machine-b")));

    // No machine id readable: the id stays, and is never reset.
    DeviceIdStore unbound = run(std::nullopt);
    EXPECT_EQ(unbound.getDeviceId(), QStringLiteral("id-2"));
    EXPECT_FALSE(unbound.wasReset());
    EXPECT_EQ(run(QString()).getDeviceId(), QStringLiteral("id-2"));

    // An installation from before the binding: it keeps its id and gains the binding.
    preferences.remove(bindingKey);
    preferences.setString(queueKey, QStringLiteral("[]"));
    DeviceIdStore old = run(QStringLiteral("machine-c"));
    EXPECT_EQ(old.getDeviceId(), QStringLiteral("id-2"));
    EXPECT_FALSE(old.wasReset());
    EXPECT_TRUE(preferences.contains(queueKey));
    EXPECT_EQ(preferences.getString(bindingKey), bindingDigest(QStringLiteral("machine-c")));
}

TEST_F(DeviceIdTest, AnIdThatCannotBeStoredIsNotUsed)
{
    preferences.failWrites = true;
    DeviceIdStore store = run(QStringLiteral("machine-a"));
    EXPECT_THROW(store.getDeviceId(), PreferenceWriteError);
    preferences.failWrites = false;
    EXPECT_EQ(store.getDeviceId(), QStringLiteral("id-2")); // the next call tries again
}

TEST(DeviceIdPackageTest, ACopiedStoreStartsOnTheOtherComputerWithANewIdAndNoQueue)
{
    test::TelemetryRig rig;
    rig.connectivitySource.current = {ConnectivityKind::none};
    rig.preferences.setString(idKey, QStringLiteral("first-computer-id"));
    rig.preferences.setString(bindingKey, bindingDigest(QStringLiteral("first-computer")));
    rig.preferences.setString(queueKey,
                              QStringLiteral(R"([{"id":"a_1","type":"event","data":{},"timestamp":1}])"));
    rig.machine.hardware = QStringLiteral("second-computer");

    telemetry::VobrinStatus& status = rig.status();
    EXPECT_TRUE(status.deviceInfo().deviceIdWasReset());
    EXPECT_TRUE(status.offlineStorage().items().empty());
    const QString id = status.deviceInfo().getDeviceId();
    EXPECT_NE(id, QStringLiteral("first-computer-id"));
    EXPECT_EQ(rig.preferences.getString(idKey), id);

    // Events made together carry the one id.
    QCoro::Task<bool> one = status.track(QStringLiteral("message"), QStringLiteral("send_text"));
    QCoro::Task<bool> two = status.track(QStringLiteral("message"), QStringLiteral("receive_text"));
    QCoro::waitFor(std::move(one));
    QCoro::waitFor(std::move(two));
    const auto events = rig.service.requestsTo(test::LocalTelemetryService::track);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].json()["device_id"], json::toStd(id));
    EXPECT_EQ(events[1].json()["device_id"], json::toStd(id));
}
