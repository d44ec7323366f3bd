/*
 * Tests the registry that decides which content keys and which devices a clipboard client accepts.
 * applyKeyState opens sealed envelopes into content keys, applyDevices turns certificates into
 * device records, and openEvent needs both, while openDeletion needs just the sender's record.
 * Generation, epoch, registry version and security cursor are watermarks kept in the store, so a
 * second registry over the same store plays the part of a restart. The fixture's builders seal and
 * sign real data, which lets a test spoil one detail of an otherwise valid input and compare the
 * exact error.
 */
#include "app/core/services/clipboard/clipboard_account_crypto.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_device_registry.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_event_crypto.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/services/clipboard/signing_key_pair.h"

#include "tests/support/clipboard_fixtures.h"
#include "tests/support/qt_printers.h"
#include "tests/support/raised_error.h"
#include "tests/support/virtual_clock.h"

#include <gtest/gtest.h>

#include <map>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using protocol::decimalText;
using tavlimo::test::raisedMessage;

namespace {

// In seconds this is 1740000000, the enabled_at that entry() writes and the device list test reads
// back.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC);

// This device's registry over an in-memory store, and a second device "dev_B" of the same
// account that sends events and deletions.
class DeviceRegistry : public ::testing::Test {
protected:
    // The order of these members matters: the store is built from crypto and clock, the account
    // from crypto, and the registry from all but the clock. Moving one above what it uses would
    // hand over an object not yet constructed.
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    test::VirtualClock clock {kStart};
    // The data is in memory and lives with this object, so tests imitate a restart by building
    // another registry over it, not by opening the store again.
    std::unique_ptr<ClipboardStore> store =
        ClipboardStore::open(QStringLiteral("i"), crypto->random(32), QStringLiteral(":memory:"), *crypto, clock);
    ClipboardAccountCrypto account {*crypto, test::testAccountKeys()};
    ClipboardDeviceRegistry registry {*store, account, *crypto};
    // dev_B's identity: entry() certifies this public key for dev_B, and event() and deletion()
    // sign with its private half. The signatures check out only while the two agree.
    std::unique_ptr<SigningKeyPair> senderKeys = SigningKeyPair::fromSeed(crypto->random(32));
    // Every other device has a key of its own, as real devices do.
    mutable std::map<QString, QString> otherKeys;
    QByteArray key1 = crypto->random(32);
    QByteArray key2 = crypto->random(32);

    // Takes generation before epoch, while sealEnvelope takes epoch before generation. Both are
    // qint64, so a swap would compile and seal the wrong pair.
    Json envelope(const QByteArray& key, qint64 generation, qint64 epoch, const QString& keyId) const
    {
        return account.sealEnvelope(key, kStart, QStringLiteral("dev_B"), epoch, generation, keyId);
    }
    // Counters travel as decimal strings because the protocol forbids JSON numbers. The default
    // user key id is the one the test account accepts; "uk_2" is refused as a mismatch.
    static Json keyState(qint64 generation, qint64 epoch, qint64 registry, Json envelopes,
                         const char* userKeyId = "uk_1", bool rotation = false)
    {
        return Json {{"generation_id", decimalText(generation)}, {"key_epoch", decimalText(epoch)},
                     {"registry_version", decimalText(registry)}, {"rotation_required", rotation},
                     {"user_key_id", userKeyId}, {"envelopes", std::move(envelopes)}};
    }
    // Generation 2, epochs 1 and 2: keys k1 and k2, k2 current.
    Json twoKeys() const
    {
        return keyState(2, 2, 1, Json::array({envelope(key1, 2, 1, "k1"), envelope(key2, 2, 2, "k2")}));
    }
    // Builds a list entry that is valid by default. An empty certifiedId or labelFor means the
    // device's own id; another value yields a certificate or label that is genuine but belongs to
    // a different device.
    Json entry(const QString& deviceId, const char* status = "enabled", const QString& certifiedId = {},
               const QString& labelFor = {}, const QString& certifiedKey = {}) const
    {
        QString key = certifiedKey;
        // An explicit key wins, then dev_B gets the sender's key, and other ids get a generated
        // one.
        if (key.isEmpty() && deviceId == u"dev_B")
            key = senderKeys->publicKeyText();
        if (key.isEmpty()) {
            // The lookup inserts an empty string for a new id, which is then filled through the
            // reference. Later entries for that id reuse the key, so listing a device again does
            // not look like a change of key.
            QString& own = otherKeys[deviceId];
            if (own.isEmpty())
                own = SigningKeyPair::fromSeed(crypto->random(32))->publicKeyText();
            key = own;
        }
        return Json {{"device_id", deviceId.toStdString()},
                     {"generation_id", "2"},
                     {"certificate", account.issueCertificate(certifiedId.isEmpty() ? deviceId : certifiedId, kStart,
                                                              key)},
                     {"label", account.sealLabel(labelFor.isEmpty() ? deviceId : labelFor, QStringLiteral("Laptop"))},
                     {"status", status},
                     {"enabled_at", "1740000000"},
                     {"status_changed_at", "1740000100"},
                     {"last_active_at", nullptr}};
    }
    // The default version 3 lies above the 1 in twoKeys(), so a list can follow that state without
    // falling below the watermark.
    static Json deviceList(Json entries, qint64 generation = 2, qint64 registry = 3)
    {
        return Json {{"generation_id", decimalText(generation)}, {"registry_version", decimalText(registry)},
                     {"devices", std::move(entries)}};
    }
    // Key bytes and key id are separate arguments, so a test can seal with the right key under a
    // wrong id, generation or epoch. The sender is dev_B in each case.
    Json event(const QByteArray& key, const char* keyId, qint64 generation, qint64 epoch) const
    {
        const test::TestContentKey contentKey {QLatin1String(keyId), generation, epoch, key};
        const Json draft = test::clipboardEventDraft(QStringLiteral("acct_1"), QStringLiteral("https://clipboard.example"),
                                                     QStringLiteral("dev_B"), contentKey, QStringLiteral("text"), 1,
                                                     kStart.toSecsSinceEpoch());
        return ClipboardEventCrypto(*crypto).sealEvent(key, draft, ClipboardEventCrypto::textBody("hello"), *senderKeys);
    }
    // Signed but not encrypted: no content key is involved, so opening it depends on the sender's
    // device record and signature.
    Json deletion() const
    {
        return crypto->sign(Json {{"domain", "tavlimo-clipboard-deletion-v1"}, {"account_id", "acct_1"},
                                  {"origin", "https://clipboard.example"}, {"control_id", "c1"}, {"control_seq", "1"},
                                  {"device_id", "dev_B"}, {"event_ids", Json::array({"evt-dev_B-1"})}},
                            *senderKeys);
    }
    // Two helpers for two error types: ProtocolError is raised for input that breaks the
    // protocol's rules, ClipboardLocalError for conflicts with this client's own keys or
    // watermarks, with texts that start "clipboard_local:".
    QString failure(const std::function<void()>& action) const { return raisedMessage<ProtocolError>(action); }
    QString localFailure(const std::function<void()>& action) const { return raisedMessage<ClipboardLocalError>(action); }
};

} // namespace

TEST_F(DeviceRegistry, AdoptsAKeyStateAndKeepsEveryKeyItOpened)
{
    const ClipboardKeyState state = registry.applyKeyState(twoKeys());
    EXPECT_EQ(state.generation, 2);
    ASSERT_TRUE(state.current);
    EXPECT_EQ(state.current->keyId, "k2");
    EXPECT_EQ(registry.currentKeyId(), "k2");
    // The state names epoch 2 as current, so the envelope of that epoch supplies the current key;
    // k1 stays available for older events.
    EXPECT_EQ(registry.current()->key.view().toByteArray(), key2);
    EXPECT_EQ(registry.contentKeyIds(), (QStringList {"k1", "k2"}));
    EXPECT_EQ(registry.epoch(), 2);
    EXPECT_EQ(registry.registry(), 1);

    // The same keys again are accepted and not written again; a known id with other bytes is not.
    EXPECT_NO_THROW(registry.applyKeyState(twoKeys()));
    // Epoch 3 is a proper advance and the envelope opens, so the one fault is that k2 now stands
    // for different bytes.
    const Json reused = keyState(2, 3, 1, Json::array({envelope(key1, 2, 1, "k1"), envelope(crypto->random(32), 2, 3, "k2")}));
    EXPECT_EQ(failure([&] { registry.applyKeyState(reused); }), "key_id reuse");
    // k9 is new to the registry, so this clash can be found only by comparing the envelopes of one
    // state with each other.
    const Json twice = keyState(2, 4, 1, Json::array({envelope(key1, 2, 3, "k9"), envelope(key2, 2, 4, "k9")}));
    EXPECT_EQ(failure([&] { registry.applyKeyState(twice); }), "key_id reuse");
    // The refused states claimed epochs 3 and 4; the watermark still shows the last adopted one.
    EXPECT_EQ(registry.epoch(), 2);
}

TEST_F(DeviceRegistry, RefusesMalformedKeyStates)
{
    // Epochs run from 1 to 65 in order and match the state's epoch, which leaves the count as the
    // one thing to refuse.
    Json sixtyFive = Json::array();
    for (int i = 1; i <= 65; ++i)
        sixtyFive.push_back(envelope(key1, 1, i, QStringLiteral("k%1").arg(i)));
    struct Case {
        const char* what;
        Json state;
        const char* message;
    };
    // The lambdas edit a copy of a valid state. The order cases show that epochs must strictly
    // rise (2, 2 is refused), that an envelope's generation must equal the state's (3 in a state
    // of 2 is refused), and that the last epoch must equal key_epoch (2 against 3 is refused).
    // Generation 0 allows no epoch above 0, and "02" fails for its leading zero.
    const std::vector<Case> cases = {
        {"not an object", Json::array(), "object required"},
        {"extra member", [&] { Json s = twoKeys(); s["note"] = ""; return s; }(), "unknown/missing field"},
        {"rotation flag", [&] { Json s = twoKeys(); s["rotation_required"] = "no"; return s; }(), "key state shape"},
        {"envelopes", [&] { Json s = twoKeys(); s["envelopes"] = Json::object(); return s; }(), "key state shape"},
        {"user key id", [&] { Json s = twoKeys(); s["user_key_id"] = nullptr; return s; }(), "string required"},
        {"envelope kind", keyState(1, 1, 0, Json::array({"x"})), "object required"},
        {"65 envelopes", keyState(1, 65, 0, sixtyFive), "envelope count"},
        {"no current envelope", keyState(1, 1, 0, Json::array()), "current envelope missing"},
        {"empty state with an epoch", keyState(0, 1, 0, Json::array(), ""), "empty account state"},
        {"equal epochs", keyState(2, 2, 0, Json::array({envelope(key1, 2, 2, "k1"), envelope(key2, 2, 2, "k2")})),
         "envelope order"},
        {"other generation", keyState(2, 1, 0, Json::array({envelope(key1, 3, 1, "k1")})), "envelope order"},
        {"current epoch", keyState(2, 3, 0, Json::array({envelope(key1, 2, 1, "k1"), envelope(key2, 2, 2, "k2")})),
         "current epoch"},
        {"decimal", [&] { Json s = twoKeys(); s["key_epoch"] = "02"; return s; }(), "decimal string required"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure([&] { registry.applyKeyState(c.state); }), c.message) << c.what;

    EXPECT_EQ(localFailure([&] { registry.applyKeyState(keyState(1, 1, 0, Json::array({envelope(key1, 1, 1, "k")}), "uk_2")); }),
              "clipboard_local:user_key_mismatch");
    Json forged = envelope(key1, 1, 1, "k");
    // The id is changed after sealing, so the envelope no longer opens: a key cannot be passed off
    // under another id.
    forged["key_id"] = "other";
    EXPECT_EQ(localFailure([&] { registry.applyKeyState(keyState(1, 1, 0, Json::array({forged}))); }),
              "clipboard_local:key_envelope_invalid");
    // No refused state left a trace, not even those whose envelopes could be opened.
    EXPECT_EQ(registry.generation(), 0);
    EXPECT_TRUE(registry.contentKeyIds().isEmpty());

    // An account without keys is valid when generation, epoch, envelopes and user key id are all
    // empty or zero. current() is then null, so callers have to test it before use.
    EXPECT_NO_THROW(registry.applyKeyState(keyState(0, 0, 0, Json::array(), "")));
    EXPECT_TRUE(registry.currentKeyId().isEmpty());
    EXPECT_EQ(registry.current(), nullptr);
}

TEST_F(DeviceRegistry, WatermarksNeverFall)
{
    registry.applyKeyState(keyState(4, 1, 2, Json::array({envelope(key1, 4, 1, "k4")})));
    // Generation 3 is below the adopted 4. The check covers the whole state, so its key k3 is not
    // kept either.
    EXPECT_EQ(localFailure([&] { registry.applyKeyState(keyState(3, 1, 2, Json::array({envelope(key2, 3, 1, "k3")}))); }),
              "clipboard_local:watermark_regression");
    EXPECT_EQ(registry.generation(), 4);
    EXPECT_EQ(registry.contentKeyIds(), QStringList {"k4"});
    // Equal marks are no regression; repeating a state has to work.
    EXPECT_NO_THROW(registry.applyKeyState(keyState(4, 1, 2, Json::array({envelope(key1, 4, 1, "k4")}))));

    // The generation matches, but version 1 is below the 2 that came with the key state: both
    // kinds of input share one registry watermark.
    EXPECT_EQ(localFailure([&] { registry.applyDevices(deviceList(Json::array(), 4, 1)); }), "clipboard_local:watermark_regression");
    registry.raiseSecurity(7);
    EXPECT_EQ(localFailure([&] { registry.raiseSecurity(6); }), "clipboard_local:watermark_regression");
    EXPECT_EQ(localFailure([&] { registry.raiseRegistry(1); }), "clipboard_local:watermark_regression");
    // Raising to the value already held is accepted.
    registry.raiseRegistry(2);

    const Json equal = {{"generation_id", "4"}, {"key_epoch", "1"}, {"registry_version", "2"}, {"security_cursor", "7"}};
    const ClipboardRefreshNeed none = registry.checkInbox(equal);
    EXPECT_FALSE(none.keys || none.devices || none.security);
    // Epoch 2 against 1 asks for keys and cursor 8 against 7 asks for security; the registry
    // version is still 2, so devices are not fetched again.
    Json ahead = equal;
    ahead["key_epoch"] = "2";
    ahead["security_cursor"] = "8";
    const ClipboardRefreshNeed need = registry.checkInbox(ahead);
    EXPECT_TRUE(need.keys);
    EXPECT_FALSE(need.devices);
    EXPECT_TRUE(need.security);
    Json behind = equal;
    // One mark that is behind is enough to refuse the inbox, even with the others equal.
    behind["security_cursor"] = "6";
    EXPECT_EQ(localFailure([&] { registry.checkInbox(behind); }), "clipboard_local:watermark_regression");
}

TEST_F(DeviceRegistry, DeviceListsKeepWhatChecksOut)
{
    registry.applyKeyState(twoKeys());
    // A certificate or label that fails its check does not sink the list. dev_C is certified as
    // dev_X, so its record stays but is unverified and blank; dev_D has a good certificate and a
    // label sealed for dev_Y, so it loses just the label.
    registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B")),
                                                  entry(QStringLiteral("dev_C"), "disabled", QStringLiteral("dev_X")),
                                                  entry(QStringLiteral("dev_D"), "revoked", {}, QStringLiteral("dev_Y"))})));
    ASSERT_EQ(registry.devices().size(), 3u);
    const ClipboardDeviceRecord& b = registry.devices()[0];
    EXPECT_TRUE(b.verified);
    EXPECT_EQ(b.publicKey, senderKeys->publicKeyText());
    EXPECT_EQ(b.platform, "linux");
    EXPECT_EQ(b.label, "Laptop");
    EXPECT_EQ(b.enabledAt, 1'740'000'000);
    EXPECT_EQ(b.statusChangedAt, 1'740'000'100);
    // A null last_active_at is allowed and becomes an empty optional, not zero.
    EXPECT_FALSE(b.lastActiveAt);
    const ClipboardDeviceRecord& c = registry.devices()[1]; // certified for another device
    EXPECT_FALSE(c.verified);
    EXPECT_TRUE(c.publicKey.isEmpty() && c.platform.isEmpty() && c.label.isEmpty());
    const ClipboardDeviceRecord& d = registry.devices()[2]; // label names another device
    EXPECT_TRUE(d.verified);
    EXPECT_TRUE(d.label.isEmpty());
    EXPECT_EQ(registry.registry(), 3);

    Json many = Json::array();
    // These entries also lack a certificate, a label and other members. That the error is still
    // "device list" shows the count is checked before the fields.
    for (int i = 0; i < 201; ++i)
        many.push_back(Json {{"device_id", QStringLiteral("d%1").arg(i).toStdString()}, {"status", "enabled"},
                             {"enabled_at", "1"}, {"status_changed_at", "1"}});
    struct Case {
        const char* what;
        Json list;
        const char* message;
    };
    // Faults in an entry's structure, unlike a failed certificate, refuse the whole list. In the
    // enabled_at case a valid dev_E comes first and must not be adopted on its own.
    const std::vector<Case> cases = {
        {"201 entries", deviceList(many), "device list"},
        {"extra key", deviceList(Json::array({[&] { Json e = entry("dev_B"); e["note"] = ""; return e; }()})), "device fields"},
        {"duplicate", deviceList(Json::array({entry("dev_B"), entry("dev_B")})), "duplicate device"},
        {"status", deviceList(Json::array({entry("dev_B", "paused")})), "device status"},
        {"device id", deviceList(Json::array({[&] { Json e = entry("dev_B"); e["device_id"] = "a b"; return e; }()})),
         "protocol identifier"},
        {"enabled_at 01",
         deviceList(Json::array({entry("dev_E"), [&] { Json e = entry("dev_B"); e["enabled_at"] = "01"; return e; }()})),
         "decimal string required"},
        {"last active", deviceList(Json::array({[&] { Json e = entry("dev_B"); e["last_active_at"] = true; return e; }()})),
         "decimal length"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure([&] { registry.applyDevices(c.list); }), c.message) << c.what;
    // Still the three records from the list above, so a refused list replaces nothing.
    EXPECT_EQ(registry.devices().size(), 3u);
}

TEST_F(DeviceRegistry, EventsAndDeletionsNeedAKnownVerifiedSenderAndTheirKey)
{
    registry.applyKeyState(twoKeys());
    // A sender that is not listed raises StateError, not ProtocolError, so a caller can tell "not
    // known yet" from "invalid".
    EXPECT_EQ(raisedMessage<StateError>([&] { registry.openEvent(event(key2, "k2", 2, 2)); }), "unknown_device");
    EXPECT_EQ(raisedMessage<StateError>([&] { registry.openDeletion(deletion()); }), "unknown_device");

    // Disabled is not revoked: events from a verified but disabled device still open.
    registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"), "disabled")})));
    const auto [body, payload] = registry.openEvent(event(key2, "k2", 2, 2));
    EXPECT_EQ(ClipboardEventCrypto::textOf(body), "hello");
    EXPECT_EQ(payload.at("device_id"), "dev_B");
    // An event under the earlier key opens too, as long as its id, generation and epoch are those
    // k1 was adopted with.
    EXPECT_NO_THROW(registry.openEvent(event(key1, "k1", 2, 1)));

    // The sealing key is the right one in these four; what fails is the triple. k2 belongs to
    // generation 2 and epoch 2, so epoch 1, generation 1, the unknown id k7 and the future epoch 3
    // are all refused.
    EXPECT_EQ(failure([&] { registry.openEvent(event(key2, "k2", 2, 1)); }), "key_id/generation/epoch");
    EXPECT_EQ(failure([&] { registry.openEvent(event(key2, "k2", 1, 2)); }), "key_id/generation/epoch");
    EXPECT_EQ(failure([&] { registry.openEvent(event(key2, "k7", 2, 2)); }), "key_id/generation/epoch");
    EXPECT_EQ(failure([&] { registry.openEvent(event(key2, "k2", 2, 3)); }), "key_id/generation/epoch");

    // Revocation splits the two paths: new events are refused, while a signed deletion is still
    // honoured.
    registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"), "revoked")})));
    EXPECT_EQ(failure([&] { registry.openEvent(event(key2, "k2", 2, 2)); }), "sender device");
    EXPECT_EQ(registry.openDeletion(deletion()).at("event_ids"), Json::array({"evt-dev_B-1"}));
    Json forged = deletion();
    // Changed after signing, so the deletion fails on its signature even though the sender is
    // known.
    forged["payload"]["control_seq"] = "2";
    EXPECT_EQ(failure([&] { registry.openDeletion(forged); }), "invalid signature");

    // With a certificate for dev_Z the record is unverified, and there is no key to check a
    // signature with. Now deletions are refused as well.
    registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"), "enabled", QStringLiteral("dev_Z"))})));
    EXPECT_EQ(failure([&] { registry.openEvent(event(key2, "k2", 2, 2)); }), "sender device");
    EXPECT_EQ(failure([&] { registry.openDeletion(deletion()); }), "deletion device");
}

TEST_F(DeviceRegistry, ARevocationIsKeptWhateverLaterListsSay)
{
    registry.applyKeyState(twoKeys());
    registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"), "revoked")})));
    const QString revokedKey = senderKeys->publicKeyText();
    // Sums up a record as "absent", its status, or its status with ", verified". The registry is a
    // parameter so that reopened ones can be asked too.
    const auto status = [&](const ClipboardDeviceRegistry& r, const char* id) {
        const ClipboardDeviceRecord* record = r.device(QLatin1String(id));
        return !record ? QStringLiteral("absent")
                       : record->status + (record->verified ? QStringLiteral(", verified") : QString());
    };

    // Listed as enabled again, next to its key certified anew under another id and a new key
    // certified under its own; the ghost is listed first, before the device whose key it binds.
    registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_G"), "enabled", {}, {}, revokedKey),
                                                  entry(QStringLiteral("dev_B"), "enabled"),
                                                  entry(QStringLiteral("dev_C"), "enabled")}), 2, 4));
    // The certificate still carries the same key, so dev_B stays verified; only the claimed
    // "enabled" is overridden.
    EXPECT_EQ(status(registry, "dev_B"), "revoked, verified");
    // dev_G comes before dev_B in the list, so the ban on revoked keys must not depend on the
    // order of entries.
    EXPECT_EQ(status(registry, "dev_G"), "enabled") << "its key is a revoked device's";
    EXPECT_EQ(status(registry, "dev_C"), "enabled, verified");
    EXPECT_EQ(failure([&] { registry.openEvent(event(key2, "k2", 2, 2)); }), "sender device");
    EXPECT_NO_THROW(registry.openDeletion(deletion())) << "what it deleted before it was revoked still counts";
    // otherKeys["dev_C"] was filled when the list above was built. If it were empty, entry() would
    // fall back to the sender's key and this case would test nothing new.
    registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"), "enabled", {}, {}, otherKeys["dev_C"])}), 2, 5));
    EXPECT_EQ(status(registry, "dev_B"), "revoked") << "another key certified for a revoked id";

    // A list that leaves it out, a restart, and the list again.
    registry.applyDevices(deviceList(Json::array(), 2, 6));
    // A temporary registry loads from the store and applies the list, then goes away. The next
    // check builds yet another one, so the result must come from the store and not from memory.
    ClipboardDeviceRegistry(*store, account, *crypto).applyDevices(
        deviceList(Json::array({entry(QStringLiteral("dev_B"), "enabled")}), 2, 7));
    EXPECT_EQ(status(ClipboardDeviceRegistry(*store, account, *crypto), "dev_B"), "revoked, verified");
}

TEST_F(DeviceRegistry, ARevocationInAStoreFromBeforeIsKeptToo)
{
    // An older version kept revocations only in its stored device list.
    registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"), "revoked")}), 2, 1));
    // With this state gone, the device list in the store is the last trace of the revocation, and
    // the new registry has to take it from there.
    store->removeState(QStringLiteral("v2/revoked"));
    ClipboardDeviceRegistry upgraded(*store, account, *crypto);
    upgraded.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"), "enabled")}), 2, 2));
    EXPECT_EQ(upgraded.device(QStringLiteral("dev_B"))->status, "revoked");
}

TEST_F(DeviceRegistry, RemembersABoundedNumberOfRevokedDevices)
{
    qint64 version = 1;
    // Each list gets distinct ids and the next version number, so neither duplicates nor the
    // registry watermark can cause a refusal.
    const auto revokedList = [&](int from, int count) {
        Json entries = Json::array();
        for (int i = from; i < from + count; ++i)
            entries.push_back(entry(QStringLiteral("dev_%1").arg(i), "revoked"));
        return deviceList(std::move(entries), 2, version++);
    };
    // Five lists of 200, from dev_0 to dev_999, fill the memory with 1000 revoked devices.
    for (int from = 0; from < 1000; from += 200)
        registry.applyDevices(revokedList(from, 200));
    // This list has one entry, so the limit of a single list is not the cause: dev_1000 would be
    // the 1001st revoked device. Refusing it avoids forgetting an older revocation.
    EXPECT_EQ(failure([&] { registry.applyDevices(revokedList(1000, 1)); }), "device list");
    EXPECT_EQ(registry.devices().size(), 200u) << "the refused list changed nothing";
}

TEST_F(DeviceRegistry, ARestartFindsWhatWasAdopted)
{
    registry.applyKeyState(keyState(2, 2, 1, Json::array({envelope(key1, 2, 1, "k1"), envelope(key2, 2, 2, "k2")}),
                                    "uk_1", true));
    registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"))})));
    registry.raiseSecurity(9);

    const ClipboardDeviceRegistry restarted(*store, account, *crypto);
    EXPECT_EQ(restarted.generation(), 2);
    EXPECT_EQ(restarted.epoch(), 2);
    // The key state brought version 1 and the device list 3; the higher one was stored.
    EXPECT_EQ(restarted.registry(), 3);
    EXPECT_EQ(restarted.security(), 9);
    EXPECT_TRUE(restarted.rotationRequired());
    EXPECT_EQ(restarted.currentKeyId(), "k2");
    EXPECT_EQ(restarted.contentKeyIds(), (QStringList {"k1", "k2"}));
    EXPECT_EQ(restarted.contentKey(QStringLiteral("k1"))->key.view().toByteArray(), key1);
    ASSERT_EQ(restarted.devices().size(), 1u);
    EXPECT_EQ(restarted.devices()[0].toJson(), registry.devices()[0].toJson());

    // The stored watermarks lack members now. The constructor must raise an error, since starting
    // again from zero would let old states pass as new.
    store->writeState(QStringLiteral("v2/watermarks"), Json {{"generation", "2"}});
    EXPECT_EQ(raisedMessage<StateError>([&] { ClipboardDeviceRegistry(*store, account, *crypto); }),
              "Corrupt clipboard store");
}

TEST_F(DeviceRegistry, MemoryFollowsOnlyACommittedStore)
{
    // Inside a transaction that rolls back, nothing adopted survives: neither in the file nor here.
    EXPECT_THROW(store->transaction([&] {
        registry.applyKeyState(twoKeys());
        registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"))})));
        registry.raiseSecurity(5);
        // Memory still shows the state before the transaction, although three changes are already
        // pending in the store.
        EXPECT_EQ(registry.generation(), 0); // not before the commit
        throw std::runtime_error("the caller's page fails");
    }),
                 std::runtime_error);
    EXPECT_EQ(registry.generation(), 0);
    EXPECT_EQ(registry.security(), 0);
    EXPECT_TRUE(registry.contentKeyIds().isEmpty());
    EXPECT_TRUE(registry.devices().empty());
    EXPECT_TRUE(registry.currentKeyId().isEmpty());
    // Not even the watermark entry exists, so the rollback also undid the first write.
    EXPECT_FALSE(store->readState(QStringLiteral("v2/watermarks")));

    // Steps inside one committed transaction build on each other and all land.
    store->transaction([&] {
        registry.applyKeyState(twoKeys());
        // Generation 1 is measured against the pending 2, not the 0 still in memory; otherwise it
        // would pass. The error is caught inside the transaction, which then goes on and commits.
        EXPECT_EQ(localFailure([&] { registry.applyDevices(deviceList(Json::array(), 1, 3)); }), "clipboard_local:watermark_regression");
        registry.applyDevices(deviceList(Json::array({entry(QStringLiteral("dev_B"))})));
        registry.raiseSecurity(5);
    });
    EXPECT_EQ(registry.generation(), 2);
    EXPECT_EQ(registry.epoch(), 2);
    // Version 3 comes from the second step, while the keys come from the first: later steps added
    // to the pending state and did not overwrite it.
    EXPECT_EQ(registry.registry(), 3);
    EXPECT_EQ(registry.security(), 5);
    EXPECT_EQ(registry.currentKeyId(), "k2");
    EXPECT_EQ(registry.devices().size(), 1u);
    // A registry built from the store agrees with the one in memory, so the commit reached both.
    const ClipboardDeviceRegistry restarted(*store, account, *crypto);
    EXPECT_EQ(restarted.security(), 5);
    EXPECT_EQ(restarted.currentKeyId(), "k2");
}
