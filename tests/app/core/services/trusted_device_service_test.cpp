/*
 * Exercises the trusted device service over in-memory storage, from trusting and reconnecting to
 * challenges, removal, sign-out and loading. Opening a service reads the stored JSON; a test then
 * drives it and compares the places that have to agree: the service's own list, the JSON in
 * preferences and the peer keys in the crypto service. Change events of the services a fixture
 * opens land in one shared list, which tests clear before counting a later step. A virtual clock,
 * moved by the tests, makes one trust newer than another. A second crypto service with its own
 * storage plays the remote device.
 */
#include "app/core/services/trusted_device_service.h"

#include "app/core/platform/preference_store.h"
#include "app/core/platform/secure_store.h"
#include "app/core/services/crypto_service.h"
#include "app/core/utils/base64.h"
#include "app/core/utils/json.h"
#include "tests/support/log_capture.h"
#include "tests/support/virtual_clock.h"

#include <QCoroTask>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace tavlimo;
using namespace std::chrono_literals;

namespace {

// Encodes 32 equal bytes into 44 characters of base64. Different fill characters give different
// texts, which is enough where a test only compares keys; the challenge test pins real ones for
// the device whose signature has to verify.
QString key(char fill) { return base64::encode(QByteArray(32, fill)); }

class TrustedDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // waitFor runs the event loop until the coroutine ends, so both sides have their keys
        // before a test body starts.
        QCoro::waitFor(crypto.ensureReady());
        QCoro::waitFor(peer.ensureReady());
    }

    std::unique_ptr<TrustedDeviceService> open()
    {
        auto service = std::make_unique<TrustedDeviceService>(preferences, crypto, clock);
        // The connection can only be made once the constructor has returned, so whatever loading
        // does is not recorded here. The lambda writes into the fixture, which outlives the
        // services because tests hold them in local variables.
        QObject::connect(service.get(), &TrustedDeviceService::trustedDevicesStream,
            [this](const QList<TrustedDevice>& list) { events.push_back(list); });
        return service;
    }

    bool trust(TrustedDeviceService& store, const QString& id, const QString& publicKey, std::optional<QString> signing,
        QString source = TrustedDevice::kSourceManual, std::optional<QString> account = std::nullopt,
        std::optional<QString> ip = std::nullopt)
    {
        return QCoro::waitFor(store.trustDevice(id, QStringLiteral("Name of ") + id, QStringLiteral("desktop"),
            publicKey, std::move(signing), std::move(source), std::move(account), std::move(ip)));
    }

    // Both dereferences are unchecked: call this only after something has been written under the
    // key, and while that text is valid JSON.
    Json stored() const { return *json::parse(*preferences.getString(TrustedDeviceService::kStorageKey)); }

    MemorySecureStore keychain;
    MemoryPreferenceStore preferences;
    test::VirtualClock clock;
    CryptoService crypto { keychain, preferences, clock };
    // Separate storage gives the peer a key pair of its own. Sharing the stores with crypto would
    // make both sides sign with the same key, and the wrong-signer case below would prove nothing.
    MemorySecureStore peerKeychain;
    MemoryPreferenceStore peerPreferences;
    CryptoService peer { peerKeychain, peerPreferences, clock };
    std::vector<QList<TrustedDevice>> events;
};

} // namespace

TEST_F(TrustedDevices, TrustsPersistWithSourcesPinnedKeysAndNewestFirst)
{
    auto store = open();
    EXPECT_TRUE(trust(*store, QStringLiteral("a"), key('a'), key('A'), TrustedDevice::kSourceManual, std::nullopt,
        QStringLiteral("192.168.1.5")));
    // Without this step both trusts would carry the same time and "newest first" would not decide
    // their order.
    clock.advance(1000ms);
    EXPECT_TRUE(trust(
        *store, QStringLiteral("b"), key('b'), std::nullopt, TrustedDevice::kSourceAccount, QStringLiteral("acct-1")));
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back().front().deviceId(), QStringLiteral("b"));
    EXPECT_EQ(crypto.getPeerPublicKeyPem(QStringLiteral("a")), key('a'));
    EXPECT_EQ(crypto.getPeerSigningKey(QStringLiteral("a")), key('A'));
    EXPECT_FALSE(crypto.getPeerSigningKey(QStringLiteral("b")));

    // Stored in insertion order; listed newest first.
    const Json array = stored();
    // Stops the test here on a wrong size, because indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(array.size(), 2u);
    EXPECT_EQ(array[0]["deviceId"], "a");
    EXPECT_EQ(array[0]["lastIpAddress"], "192.168.1.5");
    EXPECT_EQ(array[1]["trustSources"], Json::array({ "account" }));
    EXPECT_EQ(array[1]["accountId"], "acct-1");

    events.clear();
    auto reopened = open();
    ASSERT_EQ(events.size(), 0u); // connected after the load
    const auto list = reopened->getTrustedDevices();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].deviceId(), QStringLiteral("b"));
    EXPECT_EQ(list[1].deviceId(), QStringLiteral("a"));
    EXPECT_EQ(list[1].signingPublicKey(), key('A'));
    EXPECT_EQ(list[1].publicKeyFingerprint(), TrustedDeviceService::trustFingerprint(key('a')));
    EXPECT_TRUE(reopened->isTrusted(QStringLiteral("a")));
    EXPECT_FALSE(reopened->isTrusted(QStringLiteral("c")));
}

TEST_F(TrustedDevices, TrustingAgainMergesSourcesAndFollowsTheArguments)
{
    auto store = open();
    trust(*store, QStringLiteral("d"), key('d'), key('S'), TrustedDevice::kSourceAccount, QStringLiteral("acct"),
        QStringLiteral("10.0.0.1"));
    const QDateTime firstTrusted = store->getTrustedDevice(QStringLiteral("d"))->trustedAt();
    // A second record behind "d" makes the later position check meaningful: a replacement that
    // removed and appended "d" would leave "x" at index 0.
    trust(*store, QStringLiteral("x"), key('x'), std::nullopt);

    // Five seconds separate the two trusts, so the checks can tell trustedAt, which stays at the
    // first trust, from lastConnected, which moves to the second.
    clock.advance(5000ms);
    trust(*store, QStringLiteral("d"), key('e'), std::nullopt);
    auto record = *store->getTrustedDevice(QStringLiteral("d"));
    // The new source is appended behind the existing one, so "account" stays first although the
    // latest trust was manual.
    EXPECT_EQ(record.trustSources(), (QStringList { QStringLiteral("account"), QStringLiteral("manual") }));
    EXPECT_EQ(record.trustedAt(), firstTrusted);
    EXPECT_EQ(record.lastConnected(), clock.now());
    EXPECT_EQ(record.accountId(), QStringLiteral("acct"));
    EXPECT_EQ(record.signingPublicKey(), key('S')); // a null key keeps the pinned one
    EXPECT_FALSE(record.lastIpAddress()); // no address given: none kept
    EXPECT_EQ(record.publicKey(), key('e'));
    EXPECT_EQ(stored()[0]["deviceId"], "d"); // replaced in place

    // A signing key that is given does replace the pinned one, here S by T. The manual source is
    // already present and is not added twice, so the count stays at 2.
    trust(*store, QStringLiteral("d"), key('e'), key('T'));
    EXPECT_EQ(store->getTrustedDevice(QStringLiteral("d"))->signingPublicKey(), key('T'));
    EXPECT_EQ(store->getTrustedDevice(QStringLiteral("d"))->trustSources().size(), 2);
}

TEST_F(TrustedDevices, LastConnectionUpdatesOnlyKnownDevices)
{
    auto store = open();
    trust(*store, QStringLiteral("a"), key('a'), key('A'), TrustedDevice::kSourceManual, std::nullopt,
        QStringLiteral("10.0.0.1"));
    events.clear();
    clock.advance(60000ms);
    // An update without an address keeps the stored one, unlike trusting again, which drops it.
    QCoro::waitFor(store->updateLastConnected(QStringLiteral("a"), std::nullopt));
    EXPECT_EQ(store->getTrustedDevice(QStringLiteral("a"))->lastIpAddress(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(store->getTrustedDevice(QStringLiteral("a"))->lastConnected(), clock.now());
    QCoro::waitFor(store->updateLastConnected(QStringLiteral("a"), QStringLiteral("10.0.0.2")));
    EXPECT_EQ(store->getTrustedDevice(QStringLiteral("a"))->lastIpAddress(), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(events.size(), 2u);
    // An unknown id is ignored: no record is created and the event count stays at the 2 raised by
    // the updates above.
    QCoro::waitFor(store->updateLastConnected(QStringLiteral("nobody"), QStringLiteral("10.0.0.3")));
    EXPECT_EQ(events.size(), 2u);
    EXPECT_FALSE(store->isTrusted(QStringLiteral("nobody")));
}

TEST_F(TrustedDevices, ChallengesVerifyOnlyAgainstThePinnedSigningKey)
{
    test::LogCapture logs;
    auto store = open();
    const QString challenge = store->generateChallenge();
    // The prefix takes 10 characters and the other 44 fit the base64 form of 32 bytes, which ends
    // in a single '=' because 32 leaves a remainder of 2 when divided by 3.
    EXPECT_EQ(challenge.size(), 54);
    EXPECT_TRUE(challenge.startsWith(QStringLiteral("challenge_")));
    EXPECT_TRUE(challenge.endsWith(QLatin1Char('=')));
    EXPECT_NE(store->generateChallenge(), challenge);

    trust(*store, QStringLiteral("p"), *peer.getPublicKeyPem(), *peer.getSigningPublicKey());
    // An empty signing key counts as none, so this device takes the legacy path when its identity
    // is checked.
    trust(*store, QStringLiteral("legacy"), key('l'), QString());
    const QString signature = *peer.signData(challenge);
    // One valid signature is tried against each condition in turn: it passes for the pinned device
    // and the exact text, then fails for a changed text, an unknown id and a record without a
    // signing key. A signature made by another key fails as well.
    EXPECT_TRUE(store->verifyDeviceIdentity(QStringLiteral("p"), challenge, signature));
    EXPECT_FALSE(store->verifyDeviceIdentity(QStringLiteral("p"), challenge + QLatin1Char('x'), signature));
    EXPECT_FALSE(store->verifyDeviceIdentity(QStringLiteral("p"), challenge, *crypto.signData(challenge)));
    EXPECT_FALSE(store->verifyDeviceIdentity(QStringLiteral("stranger"), challenge, signature));
    EXPECT_FALSE(store->verifyDeviceIdentity(QStringLiteral("legacy"), challenge, signature));
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Device identity verified: Name of p (p)")));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Device identity verification failed: Name of p (p)")));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("Device not trusted: stranger")));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, QStringLiteral("No pinned signing key for legacy (legacy trust)")));
}

TEST_F(TrustedDevices, RemovingTrustsClearsKeysAsEachCaseSays)
{
    auto store = open();
    trust(*store, QStringLiteral("a"), key('a'), key('A'));
    trust(*store, QStringLiteral("b"), key('b'), key('B'));
    events.clear();

    // Removing an unknown id reports false and stays silent, so listeners are not told of a change
    // that did not happen.
    EXPECT_FALSE(QCoro::waitFor(store->removeTrust(QStringLiteral("unknown"))));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(QCoro::waitFor(store->removeTrust(QStringLiteral("a"))));
    EXPECT_FALSE(crypto.getPeerPublicKeyPem(QStringLiteral("a")));
    EXPECT_FALSE(store->isTrusted(QStringLiteral("a")));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(events.size(), 1u);

    // Only "b" is left at this point, so its key being gone afterwards is the work of the
    // revocation and not of the removal above.
    QCoro::waitFor(store->revokeAllTrusts());
    EXPECT_TRUE(store->getTrustedDevices().isEmpty());
    // Revoking writes an empty array under the key rather than leaving the old list behind.
    EXPECT_EQ(stored(), Json::array());
    EXPECT_TRUE(events.back().isEmpty());
    // Revoking all drops each device's stored keys, as removing one does.
    EXPECT_FALSE(crypto.getPeerPublicKeyPem(QStringLiteral("b")));
}

TEST_F(TrustedDevices, RemovalsTheStoreDoesNotKeepLeaveEveryTrustInPlace)
{
    auto store = open();
    trust(*store, QStringLiteral("a"), key('a'), key('A'));
    trust(*store, QStringLiteral("b"), key('b'), key('B'));
    const Json before = stored();
    events.clear();
    test::LogCapture logs;
    // Switched on after both trusts are saved, so the failures below belong to the removals alone.
    preferences.failWrites = true;

    // A removal has to reach the store to count. When the write fails the call returns false and
    // the record, its keys and the stored text all stay as they were.
    EXPECT_FALSE(QCoro::waitFor(store->removeTrust(QStringLiteral("a"))));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Failed to remove trust: ")));
    QCoro::waitFor(store->revokeAllTrusts());
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Failed to revoke all trusts: ")));

    // Memory, store and keys still agree on both devices, and nobody heard of a change.
    EXPECT_EQ(store->getTrustedDevices().size(), 2);
    EXPECT_TRUE(store->isTrusted(QStringLiteral("a")));
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(crypto.getPeerPublicKeyPem(QStringLiteral("a")), key('a'));
    EXPECT_EQ(crypto.getPeerPublicKeyPem(QStringLiteral("b")), key('b'));
    EXPECT_TRUE(events.empty());
}

TEST_F(TrustedDevices, SignOutDeletesOrDowngradesAccountTrusts)
{
    auto store = open();
    // Four records cover the cases of a sign-out from "A": trusted through A alone, through A and
    // by hand, through another account, and by hand alone.
    trust(
        *store, QStringLiteral("only-account"), key('1'), key('!'), TrustedDevice::kSourceAccount, QStringLiteral("A"));
    trust(*store, QStringLiteral("both"), key('2'), key('@'), TrustedDevice::kSourceManual);
    // The second trust of "both" adds the account source and passes no signing key, so the one
    // pinned by hand has to survive this merge and the downgrade further down.
    trust(*store, QStringLiteral("both"), key('2'), std::nullopt, TrustedDevice::kSourceAccount, QStringLiteral("A"));
    trust(*store, QStringLiteral("other-account"), key('3'), std::nullopt, TrustedDevice::kSourceAccount,
        QStringLiteral("B"));
    trust(*store, QStringLiteral("manual"), key('4'), std::nullopt);
    test::LogCapture logs;
    events.clear();

    // The result counts deleted and downgraded records together: "only-account" is deleted and
    // "both" loses its account source, which makes 2.
    EXPECT_EQ(QCoro::waitFor(store->removeAccountTrusts(QStringLiteral("A"))), 2);
    EXPECT_FALSE(store->isTrusted(QStringLiteral("only-account")));
    EXPECT_FALSE(crypto.getPeerPublicKeyPem(QStringLiteral("only-account")));
    EXPECT_FALSE(crypto.getPeerSigningKey(QStringLiteral("only-account")));
    const auto both = *store->getTrustedDevice(QStringLiteral("both"));
    EXPECT_EQ(both.trustSources(), QStringList { QStringLiteral("manual") });
    // The account id goes together with the account source, so a later sign-out from the same
    // account no longer matches this record.
    EXPECT_FALSE(both.accountId());
    EXPECT_EQ(both.signingPublicKey(), key('@'));
    EXPECT_EQ(crypto.getPeerPublicKeyPem(QStringLiteral("both")), key('2'));
    EXPECT_EQ(store->getTrustedDevice(QStringLiteral("other-account"))->trustSources(),
        QStringList { QStringLiteral("account") });
    // One sign-out raises one event, however many records it touched.
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Removed account trusts: deleted=1, downgraded=1")));
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Cleared peer keys for device: only-account")));
    // Four records less the deleted one; the downgraded record stays stored.
    EXPECT_EQ(stored().size(), 3u);

    EXPECT_EQ(QCoro::waitFor(store->removeAccountTrusts(QStringLiteral("nobody"))), 0);
    EXPECT_EQ(events.size(), 1u);

    // Without an account id every account-sourced trust goes.
    EXPECT_EQ(QCoro::waitFor(store->removeAccountTrusts(std::nullopt)), 1);
    EXPECT_FALSE(store->isTrusted(QStringLiteral("other-account")));
    EXPECT_TRUE(store->isTrusted(QStringLiteral("manual")));
    EXPECT_TRUE(store->isTrusted(QStringLiteral("both")));
}

TEST_F(TrustedDevices, LoadingKeepsTheFirstOfEachIdAndReadsTheOlderForm)
{
    // The older form has neither trust sources nor a signing key. It loads as a manual trust
    // without a pinned key, so such a device stays trusted but has no signing key to verify a
    // challenge against.
    Json older = Json::object();
    older["deviceId"] = "old";
    older["deviceName"] = "Old Phone";
    older["deviceType"] = "android";
    older["publicKey"] = key('o').toStdString();
    older["publicKeyFingerprint"] = "fp";
    older["trustedAt"] = "2024-01-01T10:00:00.000";
    // Same id under another name, so the name found after loading tells which copy was kept.
    Json duplicate = older;
    duplicate["deviceName"] = "Second Copy";
    // Placed last in the array but trusted later, so finding it in front shows that the list is
    // sorted by time and not by stored position.
    Json newer = older;
    newer["deviceId"] = "new";
    newer["trustedAt"] = "2024-06-01T10:00:00.000";
    preferences.setString(TrustedDeviceService::kStorageKey, json::dump(Json::array({ older, duplicate, newer })));

    test::LogCapture logs;
    auto store = open();
    // Three entries are stored and one is a duplicate, which leaves 2.
    EXPECT_TRUE(logs.contains(LogLevel::Info, QStringLiteral("Loaded 2 trusted devices")));
    const auto record = *store->getTrustedDevice(QStringLiteral("old"));
    EXPECT_EQ(record.deviceName(), QStringLiteral("Old Phone"));
    EXPECT_EQ(record.trustSources(), QStringList { QStringLiteral("manual") });
    EXPECT_FALSE(record.signingPublicKey());
    EXPECT_EQ(store->getTrustedDevices().front().deviceId(), QStringLiteral("new"));
    // Nothing is written back on load.
    EXPECT_EQ(stored().size(), 3u);
}

TEST_F(TrustedDevices, BrokenStoreKeepsWhatLoadedAndSaveFailuresKeepMemory)
{
    Json good = Json::object({ { "deviceId", "g" }, { "deviceName", "G" }, { "deviceType", "desktop" },
        { "publicKey", key('g').toStdString() }, { "publicKeyFingerprint", "f" },
        { "trustedAt", "2024-01-01T10:00:00.000" } });
    // The valid entry comes before the broken one: reading fails at the second entry, and what was
    // read up to then is kept.
    preferences.setString(TrustedDeviceService::kStorageKey,
        json::dump(Json::array({ good, Json::object({ { "deviceId", "broken" } }) })));
    test::LogCapture logs;
    auto store = open();
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Failed to load trusted devices: ")));
    EXPECT_TRUE(store->isTrusted(QStringLiteral("g")));
    EXPECT_EQ(events.size(), 0u);

    // Valid JSON of the wrong shape also loads as an empty list instead of stopping the service
    // from opening.
    preferences.setString(TrustedDeviceService::kStorageKey, QStringLiteral("{\"not\":\"an array\"}"));
    auto second = open();
    EXPECT_TRUE(second->getTrustedDevices().isEmpty());

    preferences.failWrites = true;
    // Trusting differs from removing when the write fails: the call still reports success and the
    // device is trusted in memory, while the failure shows in the log.
    EXPECT_TRUE(trust(*second, QStringLiteral("n"), key('n'), std::nullopt));
    EXPECT_TRUE(second->isTrusted(QStringLiteral("n")));
    EXPECT_TRUE(logs.contains(LogLevel::Severe, QStringLiteral("Failed to save trusted devices: ")));
    EXPECT_EQ(events.size(), 1u); // the event follows the save, whatever its outcome
}

// The fingerprint is the first 16 characters of the base64url SHA-256 digest of the key's text, so
// 96 of the 256 bits are kept. Hashing the decoded key bytes instead would change the result and
// no longer match fingerprints already stored.
TEST(TrustFingerprint, HashesTheKeyTextNotTheKey)
{
    const QString text = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    const QString expected = QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding)).left(16);
    EXPECT_EQ(TrustedDeviceService::trustFingerprint(text), expected);
    EXPECT_EQ(expected.size(), 16);
}
