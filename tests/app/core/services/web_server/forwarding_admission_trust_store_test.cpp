/*
 * Checks how ForwardingAdmissionTrustStore turns full device records into the smaller view that
 * admission uses: pinned keys, the list of trusted ids and the account-only flag. A small
 * in-memory store stands in for the real one; each test fills its list, wraps it in the binding
 * and asks only through the binding.
 */
#include "app/core/models/trusted_device.h"
#include "app/core/services/web_server/admission/forwarding_admission_trust_store.h"

#include <QList>

#include <gtest/gtest.h>

using namespace tavlimo;

namespace {

// Shaped like the application's trust store: TrustedDevice records under its operation names.
struct RecordStore {
    // Filled directly by the tests; its order is the order expected back from trustedDeviceIds().
    QList<TrustedDevice> records;

    // Finishes without suspending, as the records are already in memory.
    QCoro::Task<> ensureLoaded() { co_return; }
    bool isTrusted(const QString& id) const { return getTrustedDevice(id).has_value(); }
    std::optional<TrustedDevice> getTrustedDevice(const QString& id) const
    {
        // The first record with the id wins, and an unknown id gives nullopt.
        for (const auto& record : records)
            if (record.deviceId() == id)
                return record;
        return std::nullopt;
    }
    QList<TrustedDevice> getTrustedDevices() const { return records; }
    QString generateChallenge() const { return QStringLiteral("challenge_x"); }
    bool verifyDeviceIdentity(const QString&, const QString&, const QString&) const { return false; }
    QCoro::Task<> updateLastConnected(QString, std::optional<QString>) { co_return; }
    // Reports success but adds no record, so a test must put records in the list itself.
    QCoro::Task<bool> trustDevice(QString, QString, QString, QString, std::optional<QString>, QString,
        std::optional<QString>, std::optional<QString>)
    {
        co_return true;
    }
};

// The public key is derived from the id, so "pinned" gets "PK-pinned" and a mix-up between records
// would show. A null signingKey makes a legacy record.
TrustedDevice record(const QString& id, std::optional<QString> signingKey,
    QStringList sources = { TrustedDevice::kSourceManual })
{
    return TrustedDevice(id, QStringLiteral("Name"), QStringLiteral("desktop"), QStringLiteral("PK-") + id, signingKey,
        QStringLiteral("fp"), QDateTime::currentDateTime(), std::nullopt, std::nullopt, sources, std::nullopt);
}

TEST(ForwardingAdmissionTrustStore, PinnedKeysOfLegacyAndPinnedRecords)
{
    RecordStore store;
    store.records << record(QStringLiteral("pinned"), QStringLiteral("SK"))
                  << record(QStringLiteral("legacy"), std::nullopt);
    ForwardingAdmissionTrustStore<RecordStore> binding(store);

    EXPECT_EQ(binding.pinnedKeysOf(QStringLiteral("pinned"))->signingPublicKey, QStringLiteral("SK"));
    EXPECT_EQ(binding.pinnedKeysOf(QStringLiteral("pinned"))->publicKey, QStringLiteral("PK-pinned"));
    // A record without a signing key still gives a result, with an empty key; only an unknown id
    // gives no result at all.
    EXPECT_TRUE(binding.pinnedKeysOf(QStringLiteral("legacy"))->signingPublicKey.isEmpty());
    EXPECT_FALSE(binding.pinnedKeysOf(QStringLiteral("unknown")).has_value());
    EXPECT_EQ(binding.trustedDeviceIds(), (QStringList { QStringLiteral("pinned"), QStringLiteral("legacy") }));
}

TEST(ForwardingAdmissionTrustStore, OnlyARecordThatTheAccountAloneGaveIsAccountOnly)
{
    RecordStore store;
    store.records << record(QStringLiteral("account"), QStringLiteral("SK"), { TrustedDevice::kSourceAccount })
                  << record(QStringLiteral("both"), QStringLiteral("SK"),
                         { TrustedDevice::kSourceAccount, TrustedDevice::kSourceManual })
                  << record(QStringLiteral("manual"), QStringLiteral("SK"));
    ForwardingAdmissionTrustStore<RecordStore> binding(store);

    // The flag depends on the whole source list: account alone sets it, while account plus manual
    // does not.
    EXPECT_TRUE(binding.pinnedKeysOf(QStringLiteral("account"))->accountOnly);
    EXPECT_FALSE(binding.pinnedKeysOf(QStringLiteral("both"))->accountOnly);
    EXPECT_FALSE(binding.pinnedKeysOf(QStringLiteral("manual"))->accountOnly);
}

} // namespace
