// Enabling devices, key refreshes and rotations, revocation and the security events of the sync
// service, against the local relay.
#include "app/core/services/clipboard/clipboard_account_sync.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_device_registry.h"
#include "app/core/services/clipboard/clipboard_protocol.h"

#include "tests/support/clipboard_device_rig.h"
#include "tests/support/fake_clipboard_relay.h"
#include "tests/support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavlimo::clipboard {
namespace {

using test::ClipboardDeviceRig;
using test::FakeClipboardRelay;
using Failure = FakeClipboardRelay::Failure;

// Runs two devices of one account against a fake relay that records requests and can be told to
// fail the next ones. Outcomes are compared as text: "ok", or the message of the error that ended
// the call.
class SyncEnableTest : public test::TwoClipboardDevicesTest {
protected:
    // Enables a device under its own id and returns the outcome. With reset the request asks for a
    // new key generation instead of using the existing keys.
    QString enable(ClipboardDeviceRig& device, bool reset = false)
    {
        return device.run(device.sync.enable(device.deviceId(), reset));
    }
    // The key-envelope operation each enable request carried (null when none).
    std::vector<Json> sentOperations() const
    {
        std::vector<Json> operations;
        // Requests answered with a scripted failure are counted too, in the order they were sent,
        // so the list shows every attempt since the last clearRequests(). A missing field and an
        // explicit null both come out as null.
        for (const auto& request : relay.requestsTo(QStringLiteral("POST"), QStringLiteral("devices/enable")))
            operations.push_back(protocol::parseBytes(request.body).value("key_envelope", Json()));
        return operations;
    }
    QStringList noticeKeys(ClipboardDeviceRig& device)
    {
        // Asks for the largest page the store allows, which is far more than these tests create.
        return device.store->stateIds(ClipboardAccountSync::kNoticePrefix, 1000);
    }
    // Builds a reply in the relay's own form, with the cursor as decimal text. Tests use it to
    // send pages that the fake relay would not produce by itself.
    Json securityPage(const Json& items, qint64 next, bool more = false)
    {
        return Json {{"items", items}, {"next_cursor", protocol::decimalText(next)}, {"has_more", more}};
    }
};

TEST_F(SyncEnableTest, TheFirstDeviceCreatesTheKeysAndTheSecondAdoptsThem)
{
    ASSERT_EQ(enable(laptop), "ok");
    ASSERT_EQ(enable(phone), "ok");
    const std::vector<Json> operations = sentOperations();
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[0].at("operation"), "create");
    // Zero for both numbers states that the account has no keys yet. The envelope sent along then
    // starts at generation 1 and epoch 1.
    EXPECT_EQ(operations[0].at("expected_generation_id"), "0");
    EXPECT_EQ(operations[0].at("expected_key_epoch"), "0");
    EXPECT_EQ(operations[0].at("envelope").at("generation_id"), "1");
    EXPECT_EQ(operations[0].at("envelope").at("key_epoch"), "1");
    EXPECT_TRUE(operations[1].is_null()) << "an account with keys gets no envelope";

    // Equal key ids show that the phone opened the envelope the laptop made instead of creating a
    // key of its own.
    EXPECT_EQ(phone.sync.registry().currentKeyId(), laptop.sync.registry().currentKeyId());
    EXPECT_EQ(phone.sync.registry().devices().size(), 2u);
    EXPECT_FALSE(laptop.store->readState(ClipboardAccountSync::kPendingCreateKey)) << "the pending create is done";
    EXPECT_TRUE(noticeKeys(phone).isEmpty()) << "what happened before enabling makes no notice";
    // The phone's watermark starts at the relay's newest event, so a later refresh reads only what
    // happens after it was enabled.
    EXPECT_EQ(phone.sync.registry().security(), relay.securityCursor());
    EXPECT_EQ(relay.device(QStringLiteral("dev_phone"))->status, "enabled");
}

TEST_F(SyncEnableTest, ARetriedCreateSendsTheSameEnvelope)
{
    // The reply is lost three times over: the transport's retries, then the enable, fail.
    relay.failNext(QStringLiteral("POST"), QStringLiteral("devices/enable"), Failure::answer(503, QStringLiteral("unavailable")), 3);
    EXPECT_EQ(enable(laptop), "api:503:unavailable");
    // The create is stored before its outcome is known, so it survives a failed enable and the
    // next attempt can send it again.
    ASSERT_TRUE(laptop.store->readState(ClipboardAccountSync::kPendingCreateKey));
    ASSERT_EQ(enable(laptop), "ok");
    const std::vector<Json> operations = sentOperations();
    // Three scripted failures and the final success make four requests.
    ASSERT_EQ(operations.size(), 4u);
    // Compared in canonical JSON, so key order cannot hide or fake a difference. Had a lost
    // request reached the relay, sending the same envelope again could not bring in a second key.
    EXPECT_EQ(protocol::jcs(operations.front()), protocol::jcs(operations.back()));
}

TEST_F(SyncEnableTest, ConflictsDuringACreate)
{
    // Two scripted conflicts, after which the relay answers normally, so three requests are
    // expected.
    relay.failNext(QStringLiteral("POST"), QStringLiteral("devices/enable"),
                   Failure::answer(409, QStringLiteral("key_envelope_conflict")), 2);
    ASSERT_EQ(enable(laptop), "ok") << "two conflicts are absorbed";
    std::vector<Json> operations = sentOperations();
    ASSERT_EQ(operations.size(), 3u);
    EXPECT_NE(protocol::jcs(operations[0]), protocol::jcs(operations[1])) << "a conflict drops the pending create";

    // One conflict more than an enable absorbs. The limit also holds for a device that creates
    // nothing, since the laptop's keys exist by now.
    relay.failNext(QStringLiteral("POST"), QStringLiteral("devices/enable"),
                   Failure::answer(409, QStringLiteral("key_envelope_conflict")), 3);
    EXPECT_EQ(enable(phone), "api:409:key_envelope_conflict") << "the third conflict fails";

    // Another device created the keys meanwhile: after the conflict the state shows them.
    relay.clearRequests();
    relay.failNext(QStringLiteral("POST"), QStringLiteral("devices/enable"),
                   Failure::answer(409, QStringLiteral("key_envelope_conflict")));
    ASSERT_EQ(enable(phone), "ok");
    operations = sentOperations();
    ASSERT_EQ(operations.size(), 2u);
    // Neither the refused request nor its repeat carries an envelope: a conflict makes the phone
    // read the state again, not create keys beside the existing ones.
    EXPECT_TRUE(operations[0].is_null() && operations[1].is_null());
}

TEST_F(SyncEnableTest, AResetStartsANewGenerationAndFailsOnAConflict)
{
    ASSERT_EQ(enable(laptop), "ok");
    // A revocation the relay refuses must not rotate the key. The epoch of 2 checked below comes
    // from the one revocation that succeeds.
    ASSERT_EQ(laptop.run(laptop.sync.revokeDevice(QStringLiteral("dev_none"))), "api:404:not_found");
    ASSERT_EQ(enable(phone), "ok");
    // Revoking moves the epoch from 1 to 2 within generation 1, which gives the reset below two
    // different numbers to expect.
    ASSERT_EQ(phone.run(phone.sync.revokeDevice(QStringLiteral("dev_laptop"))), "ok");
    ASSERT_EQ(relay.generation(), 1);
    ASSERT_EQ(relay.epoch(), 2);

    relay.clearRequests();
    ASSERT_EQ(enable(phone, true), "ok");
    const Json operation = sentOperations().at(0);
    EXPECT_EQ(operation.at("operation"), "reset");
    EXPECT_EQ(operation.at("expected_generation_id"), "1");
    EXPECT_EQ(operation.at("expected_key_epoch"), "2");
    // From generation 1 and epoch 2 a reset goes to generation 2 and epoch 3: the epoch keeps
    // counting and does not start again at 1.
    EXPECT_EQ(operation.at("envelope").at("generation_id"), "2");
    EXPECT_EQ(operation.at("envelope").at("key_epoch"), "3");
    EXPECT_EQ(phone.sync.registry().generation(), 2);

    // A create absorbs two such conflicts, but a reset reports the first one to its caller.
    relay.failNext(QStringLiteral("POST"), QStringLiteral("devices/enable"),
                   Failure::answer(409, QStringLiteral("key_envelope_conflict")));
    EXPECT_EQ(enable(phone, true), "api:409:key_envelope_conflict");
}

TEST_F(SyncEnableTest, AnEnableReplyForAnotherDeviceIsRefused)
{
    ASSERT_EQ(enable(laptop), "ok");
    const qint64 cursor = phone.store->cursor();
    // The entry is right except for its certificate, which names "dev_other". It does hold the
    // phone's real signing key, so only the device id can give the mismatch away.
    Json device = {{"device_id", "dev_phone"},
                   {"generation_id", "1"},
                   {"certificate", laptop.account.issueCertificate(QStringLiteral("dev_other"), clock.now(),
                                                                   phone.identity.signingPublicKey())},
                   {"label", nullptr},
                   {"status", "enabled"},
                   {"enabled_at", "1"},
                   {"status_changed_at", "1"},
                   {"last_active_at", nullptr}};
    const auto reply = [&](const Json& entry) {
        // The reply also carries a start cursor of 7. If a refused reply were used in part, the
        // phone's cursor would show it.
        return Failure::raw(200, protocol::jcsBytes(Json {{"device", entry}, {"start_cursor", "7"}, {"state", relay.keyState()}}));
    };
    relay.failNext(QStringLiteral("POST"), QStringLiteral("devices/enable"), reply(device));
    EXPECT_EQ(enable(phone), "enabled device mismatch");
    // The certificate now fits and only the status is wrong, so each of the two cases has exactly
    // one reason to fail.
    device["certificate"] = laptop.account.issueCertificate(QStringLiteral("dev_phone"), clock.now(),
                                                            phone.identity.signingPublicKey());
    device["status"] = "disabled";
    relay.failNext(QStringLiteral("POST"), QStringLiteral("devices/enable"), reply(device));
    EXPECT_EQ(enable(phone), "enabled device mismatch");
    EXPECT_EQ(phone.store->cursor(), cursor) << "the cursor moves only for a verified enable";
}

TEST_F(SyncEnableTest, KeysRotateAtMostThreeTimes)
{
    ASSERT_EQ(enable(laptop), "ok");
    // The relay goes on demanding a rotation after each one it accepts. Without a limit, the
    // refresh would never end.
    relay.keepRequiringRotation(true);
    std::optional<ClipboardKeyState> state;
    ASSERT_EQ(laptop.run(laptop.sync.refreshKeys(), &state), "ok");
    EXPECT_TRUE(state->rotationRequired) << "returned as it is after three rotations";
    EXPECT_EQ(relay.requestsTo(QStringLiteral("PUT"), QStringLiteral("key-envelope")).size(), 3u);
    // The first epoch is 1 and three rotations were accepted, which makes 4.
    EXPECT_EQ(laptop.sync.registry().epoch(), 4);

    relay.keepRequiringRotation(false);
    // Now a single rotation is demanded, which an accepted envelope satisfies.
    relay.setRotationRequired(true);
    relay.clearRequests();
    relay.failNext(QStringLiteral("PUT"), QStringLiteral("key-envelope"), Failure::answer(409, QStringLiteral("key_envelope_conflict")));
    ASSERT_EQ(laptop.run(laptop.sync.refreshKeys(), &state), "ok");
    EXPECT_FALSE(state->rotationRequired);
    EXPECT_EQ(relay.requestsTo(QStringLiteral("PUT"), QStringLiteral("key-envelope")).size(), 2u)
        << "a conflict re-reads the state, which still demands a rotation";
    // One read at the start and one after the conflict. The rotation that succeeds needs no third
    // read.
    EXPECT_EQ(relay.requestsTo(QStringLiteral("GET"), QStringLiteral("key-envelope")).size(), 2u);
}

TEST_F(SyncEnableTest, RevokingRotatesAndNeverTargetsThisDevice)
{
    ASSERT_EQ(enable(laptop), "ok");
    ASSERT_EQ(enable(phone), "ok");
    // The laptop was enabled first and has not refreshed since, so its registry version is older
    // than the one that includes the phone. The revocation is refused until it has read the new
    // list.
    EXPECT_EQ(laptop.run(laptop.sync.revokeDevice(QStringLiteral("dev_phone"))), "api:409:registry_conflict")
        << "a revocation names the registry version it decided on";
    ASSERT_EQ(laptop.run(laptop.sync.refreshDevices()), "ok");
    // Clears the log so that the check below proves both refusals happen on the device itself,
    // before anything is sent.
    relay.clearRequests();
    EXPECT_EQ(laptop.run(laptop.sync.revokeDevice(QStringLiteral("dev_laptop"))), "revoke self");
    EXPECT_EQ(laptop.run(laptop.sync.revokeDevice(QStringLiteral("not/an id"))), "protocol identifier");
    EXPECT_TRUE(relay.requests().empty());

    ASSERT_EQ(laptop.run(laptop.sync.revokeDevice(QStringLiteral("dev_phone"))), "ok");
    // The new envelope travels in the body of the revocation, so the device is shut out and the
    // key replaced by the same request.
    const Json body = protocol::parseBytes(relay.requestsTo(QStringLiteral("POST"), QStringLiteral("devices/dev_phone")).at(0).body);
    EXPECT_EQ(body.at("rotation").at("envelope").at("generation_id"), "1") << "the generation stays";
    EXPECT_EQ(body.at("rotation").at("envelope").at("key_epoch"), "2");
    EXPECT_EQ(laptop.sync.registry().epoch(), 2);
    EXPECT_EQ(laptop.sync.registry().device(QStringLiteral("dev_phone"))->status, "revoked");
    // Once revoked, the phone is refused even the keys, so it cannot learn the new epoch.
    EXPECT_EQ(phone.run(phone.sync.refreshKeys()), "api:403:device_revoked");
}

TEST_F(SyncEnableTest, ARevokedDeviceStaysRevokedWhatTheRelayListsLater)
{
    enableBoth();
    ASSERT_EQ(phone.run(phone.sync.revokeDevice(QStringLiteral("dev_laptop"))), "ok");
    ASSERT_EQ(phone.sync.registry().device(QStringLiteral("dev_laptop"))->status, "revoked");

    // The relay lists the laptop as enabled again and serves it: it fetches the new key and copies.
    relay.setDeviceStatus(QStringLiteral("dev_laptop"), QStringLiteral("enabled"));
    // Gives the laptop the rotated key, so the phone could decrypt what it sends next. The refusal
    // below therefore rests on the revocation the phone remembers, not on a missing key.
    ASSERT_EQ(laptop.run(laptop.sync.refreshKeys()), "ok");
    std::optional<QString> copied;
    ASSERT_EQ(laptop.run(laptop.sync.capture("sent after its revocation", QStringLiteral("text"), QStringLiteral("live")),
                         &copied),
              "ok");
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok");
    // Skipping the event of a revoked device is not an error, so the pull still ends with "ok".
    ASSERT_EQ(phone.run(phone.sync.pull()), "ok");
    EXPECT_EQ(phone.sync.registry().device(QStringLiteral("dev_laptop"))->status, "revoked");
    // The id was handed out by the laptop's capture; the phone must have no inbox record under it.
    EXPECT_FALSE(phone.store->inbox(copied.value_or(QString()))) << "its event is not taken";

    // It certifies its own key under a new device id, which the relay lists as enabled.
    const QString laptopKey = laptop.identity.signingPublicKey();
    // The certificate is issued by the account itself and fits the new id. What gives the device
    // away is its signing key, which belongs to the revoked laptop.
    relay.admitDevice(QStringLiteral("dev_ghost"), laptopKey,
                      laptop.account.issueCertificate(QStringLiteral("dev_ghost"), clock.now(), laptopKey));
    ASSERT_EQ(phone.run(phone.sync.refreshDevices()), "ok");
    ASSERT_TRUE(phone.sync.registry().device(QStringLiteral("dev_ghost")));
    // The device is kept in the list but not marked verified, so it is the flag that has to be
    // checked and not mere presence.
    EXPECT_FALSE(phone.sync.registry().device(QStringLiteral("dev_ghost"))->verified);

    // Both hold after the phone starts again.
    ClipboardDeviceRegistry restarted(*phone.store, phone.account, *crypto);
    // The relay's list still shows both ids as enabled; what is stored has to win over it.
    restarted.applyDevices(relay.deviceList());
    EXPECT_EQ(restarted.device(QStringLiteral("dev_laptop"))->status, "revoked");
    EXPECT_FALSE(restarted.device(QStringLiteral("dev_ghost"))->verified);
}

TEST_F(SyncEnableTest, SecurityEventsBecomeNoticesOnce)
{
    ASSERT_EQ(enable(laptop), "ok");
    ASSERT_EQ(enable(phone), "ok");
    int callbacks = 0;
    laptop.sync.setNoticesCallback([&] { ++callbacks; });
    ASSERT_EQ(laptop.run(laptop.sync.refreshSecurity()), "ok");
    // A notice is stored under the cursor of its event. With one new event, that cursor is also
    // the new watermark.
    const qint64 watermark = laptop.sync.registry().security();
    EXPECT_EQ(noticeKeys(laptop), QStringList {ClipboardAccountSync::noticeKey(watermark)})
        << "the phone's enabling concerns the laptop";
    EXPECT_EQ(callbacks, 1);
    const Json notice = *laptop.store->readState(ClipboardAccountSync::noticeKey(watermark));
    EXPECT_EQ(notice.at("device"), "dev_phone");
    EXPECT_EQ(notice.at("kind"), "device_enabled");
    EXPECT_EQ(notice.at("acknowledged"), false);
    // The time of detection comes from the device's clock, which the test holds still.
    EXPECT_EQ(notice.at("detected"), clock.nowMs());

    relay.addSecurityEvent(QStringLiteral("generation_reset"), {}, QStringLiteral("dev_laptop"));
    relay.addSecurityEvent(QStringLiteral("device_enabled"), QStringLiteral("dev_laptop"), QStringLiteral("dev_laptop"));
    relay.addSecurityEvent(QStringLiteral("key_rotated"), QStringLiteral("dev_phone"), QStringLiteral("dev_phone"));
    ASSERT_EQ(laptop.run(laptop.sync.refreshSecurity()), "ok");
    EXPECT_EQ(noticeKeys(laptop).size(), 1) << "its own reset, its own enabling and other kinds store nothing";
    // Events that store no notice still move the watermark, so they are not fetched and judged
    // again on the next refresh.
    EXPECT_EQ(laptop.sync.registry().security(), relay.securityCursor());
    EXPECT_EQ(callbacks, 1);

    relay.addSecurityEvent(QStringLiteral("device_revoked"), QStringLiteral("dev_phone"), QStringLiteral("dev_laptop"));
    ASSERT_EQ(laptop.run(laptop.sync.refreshSecurity(false)), "ok");
    EXPECT_EQ(noticeKeys(laptop).size(), 1) << "without notify only the watermark moves";
    EXPECT_EQ(laptop.sync.registry().security(), relay.securityCursor());
}

TEST_F(SyncEnableTest, SecurityPagesAreCheckedWhole)
{
    ASSERT_EQ(enable(laptop), "ok");
    const qint64 watermark = laptop.sync.registry().security();
    // Subject and actor are another device, so each of these events would leave a notice if its
    // page were accepted.
    const auto event = [&](qint64 cursor) {
        return Json {{"cursor", protocol::decimalText(cursor)}, {"type", "device_enabled"},
                     {"subject_device_id", "dev_x"}, {"actor_device_id", "dev_x"}, {"created_at", "5"}};
    };
    const auto page = [&](const Json& reply) {
        // Replaces the relay's next answer with the given page, then refreshes. Each call
        // therefore tests exactly one reply.
        relay.failNext(QStringLiteral("GET"), QStringLiteral("security-events"), Failure::raw(200, protocol::jcsBytes(reply)));
        return laptop.run(laptop.sync.refreshSecurity());
    };
    // The second event lies at watermark + 3, beyond the page's own end at watermark + 2. The
    // first event is valid, but the page is applied as a whole or not at all.
    EXPECT_EQ(page(securityPage(Json::array({event(watermark + 1), event(watermark + 3)}), watermark + 2)), "security cursor");
    EXPECT_TRUE(noticeKeys(laptop).isEmpty()) << "nothing of a failed page stays";
    EXPECT_EQ(laptop.sync.registry().security(), watermark);
    // No items, an unmoved cursor and a promise of more: following such a page would ask for the
    // same position again and again.
    EXPECT_EQ(page(securityPage(Json::array(), watermark, true)), "security pagination");
    // The first of these two replies lacks has_more; the second has all three fields, but its
    // items are text instead of an array.
    EXPECT_EQ(page(Json {{"items", Json::array()}, {"next_cursor", "1"}}), "unknown/missing field");
    EXPECT_EQ(page(Json {{"items", "none"}, {"next_cursor", "1"}, {"has_more", false}}), "page");

    // Cursors 5, 6, 7 on a watermark of 6: only 7 is new.
    laptop.store->transaction([&] { const_cast<ClipboardDeviceRegistry&>(laptop.sync.registry()).raiseSecurity(6); });
    // Events 5 and 6 are at or below the watermark and are skipped without failing the page, so
    // overlapping pages do no harm and leave no second notice.
    EXPECT_EQ(page(securityPage(Json::array({event(5), event(6), event(7)}), 7)), "ok");
    EXPECT_EQ(noticeKeys(laptop), QStringList {ClipboardAccountSync::noticeKey(7)});
    EXPECT_EQ(laptop.sync.registry().security(), 7);

    // An expired cursor starts over from 0 once; at 0 it fails.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("security-events"), Failure::answer(410, QStringLiteral("cursor_expired")));
    EXPECT_EQ(laptop.run(laptop.sync.refreshSecurity()), "ok");
    // The last request shows the restart: after the 410 the same refresh asks again from cursor 0,
    // although the watermark was 7.
    EXPECT_EQ(relay.requestsTo(QStringLiteral("GET"), QStringLiteral("security-events")).back().target,
              QStringLiteral("/v2/clipboard/security-events?cursor=0"));
}

TEST_F(SyncEnableTest, AnExpiredCursorAtZeroFailsAndAClosedServiceStops)
{
    // The laptop was never enabled in this test, so it already asks from cursor 0. Starting over
    // would repeat the same request, so the error is passed on.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("security-events"), Failure::answer(410, QStringLiteral("cursor_expired")));
    EXPECT_EQ(laptop.run(laptop.sync.refreshSecurity()), "api:410:cursor_expired");
    ASSERT_EQ(laptop.run(laptop.sync.close()), "ok");
    // After closing, the two calls fail with different messages: enabling is stopped by the sync
    // service itself, while the device list gets as far as the closed transport.
    EXPECT_EQ(enable(laptop), "sync stopped");
    EXPECT_EQ(laptop.run(laptop.sync.refreshDevices()), "Clipboard transport closed");
}

} // namespace
} // namespace tavlimo::clipboard
