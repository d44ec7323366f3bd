/*
 * Checks what admission sees of stored trust: records are written to preferences as JSON, a real
 * TrustedDeviceService loads them, and the tests query it through the AdmissionTrustStore
 * interface. A test fills the record list before it opens the service, because the list is
 * serialised once, at that moment. The helper owns the preferences, crypto and clock handed to the
 * service, so it is declared first and outlives it.
 */
#include "app/core/models/trusted_device.h"
#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/services/trusted_device_service.h"
#include "app/core/utils/json.h"
#include "tests/support/virtual_clock.h"

#include <QList>

#include <gtest/gtest.h>

#include <memory>

using namespace tavlimo;

namespace {

// The application's trust store as admission reads it, over stored TrustedDevice records.
struct RecordStore {
    QList<TrustedDevice> records;

    std::unique_ptr<TrustedDeviceService> open()
    {
        Json stored = Json::array();
        for (const auto& record : records)
            stored.push_back(record.toJson());
        preferences.setString(TrustedDeviceService::kStorageKey, json::dump(stored));
        return std::make_unique<TrustedDeviceService>(preferences, crypto, clock);
    }

    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    test::VirtualClock clock;
    CryptoService crypto { keychain, preferences, clock };
};

// Newest first is the store's order; each record is a minute older than the one before.
TrustedDevice record(const QString& id, std::optional<QString> signingKey,
    QStringList sources = { TrustedDevice::kSourceManual })
{
    // The counter is shared by the tests of this file and never reset, so only the order of calls
    // matters: the first record is dated 60 s back, the second 120 s.
    static int age = 0;
    return TrustedDevice(id, QStringLiteral("Name"), QStringLiteral("desktop"), QStringLiteral("PK-") + id, signingKey,
        QStringLiteral("fp"), QDateTime::currentDateTime().addSecs(-60 * ++age), std::nullopt, std::nullopt, sources,
        std::nullopt);
}

TEST(TrustedDeviceAdmissionStore, PinnedKeysOfLegacyAndPinnedRecords)
{
    RecordStore store;
    // Since C++17 the operands of << are evaluated left to right, so "pinned" gets the smaller age
    // and is the newer of the two. The order expected of trustedDeviceIds() depends on it.
    store.records << record(QStringLiteral("pinned"), QStringLiteral("SK"))
                  << record(QStringLiteral("legacy"), std::nullopt);
    const auto service = store.open();
    const AdmissionTrustStore& binding = *service;

    EXPECT_EQ(binding.pinnedKeysOf(QStringLiteral("pinned"))->signingPublicKey, QStringLiteral("SK"));
    EXPECT_EQ(binding.pinnedKeysOf(QStringLiteral("pinned"))->publicKey, QStringLiteral("PK-pinned"));
    // A legacy record still yields keys, with the missing signing key read as an empty string; an
    // unknown id yields no value at all.
    EXPECT_TRUE(binding.pinnedKeysOf(QStringLiteral("legacy"))->signingPublicKey.isEmpty());
    EXPECT_FALSE(binding.pinnedKeysOf(QStringLiteral("unknown")).has_value());
    EXPECT_EQ(binding.trustedDeviceIds(), (QStringList { QStringLiteral("pinned"), QStringLiteral("legacy") }));
}

TEST(TrustedDeviceAdmissionStore, OnlyARecordThatTheAccountAloneGaveIsAccountOnly)
{
    RecordStore store;
    store.records << record(QStringLiteral("account"), QStringLiteral("SK"), { TrustedDevice::kSourceAccount })
                  << record(QStringLiteral("both"), QStringLiteral("SK"),
                         { TrustedDevice::kSourceAccount, TrustedDevice::kSourceManual })
                  << record(QStringLiteral("manual"), QStringLiteral("SK"));
    const auto service = store.open();
    const AdmissionTrustStore& binding = *service;

    EXPECT_TRUE(binding.pinnedKeysOf(QStringLiteral("account"))->accountOnly);
    EXPECT_FALSE(binding.pinnedKeysOf(QStringLiteral("both"))->accountOnly);
    EXPECT_FALSE(binding.pinnedKeysOf(QStringLiteral("manual"))->accountOnly);
}

} // namespace
