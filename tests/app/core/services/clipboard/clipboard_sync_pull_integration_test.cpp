// The inbox pull against the local relay: page and cursor rules, every check of an arriving
// event or deletion with its quarantine, deletions that arrive before their event, an expired
// cursor, and received copies applied to the clipboard by themselves.
#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_event_crypto.h"
#include "app/core/services/clipboard/clipboard_protocol.h"
#include "app/core/utils/sqlite_database.h"

#include "tests/support/clipboard_device_rig.h"
#include "tests/support/fake_clipboard_relay.h"
#include "tests/support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavlimo::clipboard {
namespace {

using namespace std::chrono_literals;
using protocol::decimalText;
using test::ClipboardDeviceRig;
using test::FakeClipboardRelay;
using Failure = FakeClipboardRelay::Failure;

// The laptop sends and the phone pulls, with both enabled before each test. Events and deletions
// are put straight into the phone's inbox on the relay, so a test can hand over items that a real
// sender's upload path would not produce.
class SyncPullTest : public test::TwoClipboardDevicesTest {
protected:
    void SetUp() override { enableBoth(); }
    // Whole seconds, the unit of an event's creation time; the clock itself counts milliseconds.
    qint64 now() const { return clock.nowMs() / 1000; }

    // A text event sealed by `sender` as its sync service seals one.
    Json event(ClipboardDeviceRig& sender, qint64 sequence, const QString& text, qint64 createdAt = 0)
    {
        // There is no check for a missing current key, so the sender must have sync enabled before
        // it can seal an event here.
        const ClipboardContentKey& key = *sender.sync.registry().current();
        // A `createdAt` of 0 stands for the current time, so an event created at second 0 cannot
        // be asked for.
        Json draft = test::clipboardEventDraft(QStringLiteral("acct_1"), relay.originText(), sender.deviceId(),
                                               {key.keyId, key.generation, key.epoch, key.key.view().toByteArray()},
                                               QStringLiteral("text"), sequence, createdAt ? createdAt : now());
        return ClipboardEventCrypto(*crypto).sealEvent(key.key.view(), draft, ClipboardEventCrypto::textBody(text),
                                                       sender.identity.signingKeyPair());
    }
    // The control id is built from device and sequence, so the laptop's command 1 is always
    // "ctl-dev_laptop-1". Calling this twice with one sequence gives two commands under one
    // control id.
    Json deletion(ClipboardDeviceRig& sender, const QString& eventId, qint64 sequence)
    {
        const Json command {{"domain", labels::kClipboardDeletion},
                            {"account_id", "acct_1"},
                            {"origin", relay.originText().toStdString()},
                            {"control_id", QStringLiteral("ctl-%1-%2").arg(sender.deviceId()).arg(sequence).toStdString()},
                            {"control_seq", decimalText(sequence)},
                            {"device_id", sender.deviceId().toStdString()},
                            {"event_ids", Json::array({eventId.toStdString()})}};
        return crypto->sign(command, sender.identity.signingKeyPair());
    }
    // Returns the item's position in the phone's inbox, the number under which the quarantine
    // table lists it if it is refused.
    qint64 deliver(const Json& sealedEvent)
    {
        return relay.enqueue(QStringLiteral("dev_phone"), Json {{"kind", "event"}, {"status", "available"}, {"event", sealedEvent}});
    }
    qint64 deliverDeletion(const Json& command)
    {
        return relay.enqueue(QStringLiteral("dev_phone"), Json {{"kind", "deletion"}, {"status", "available"}, {"deletion", command}});
    }
    static QString idOf(const Json& sealedEvent) { return protocol::str(sealedEvent.at("payload").at("event_id")); }

    // Gives "ok" or the failure as text, so a test can compare the outcome of a pull in one line.
    QString pull(bool online = false, ClipboardEvidenceFunction evidence = {})
    {
        return phone.run(phone.sync.pull(online, std::move(evidence)));
    }
    // The quarantine table as position: reason.
    std::map<qint64, QString> quarantine()
    {
        // Reads through a second connection to the phone's store file, so it shows what the pull
        // has really written to the database.
        std::map<qint64, QString> rows;
        SqliteDatabase database = SqliteDatabase::open(phone.storePath);
        auto select = database.prepare("SELECT position, reason FROM quarantine");
        while (select.step())
            rows[select.integer(0)] = select.text(1);
        return rows;
    }
    // A page as the relay would send it, with its current watermarks.
    Json page(const Json& items, qint64 next, bool more = false)
    {
        // Neither items nor end cursor are checked here, which lets a test build pages that break
        // the rules. The watermarks are read at the time of the call, so a page built before a
        // device joins keeps the older registry version.
        return Json {{"items", items}, {"next_cursor", decimalText(next)}, {"has_more", more},
                     {"generation_id", decimalText(relay.generation())}, {"key_epoch", decimalText(relay.epoch())},
                     {"registry_version", decimalText(relay.registryVersion())},
                     {"security_cursor", decimalText(relay.securityCursor())}};
    }
};

TEST_F(SyncPullTest, PageAndCursorRules)
{
    // A "gone" item carries nothing to verify or store, so the cursor rules alone decide these
    // cases.
    const auto passedOver = [](qint64 cursor) { return Json {{"cursor", decimalText(cursor)}, {"status", "gone"}}; };
    // All cases start at cursor 10. Items must rise strictly from there and stay within the page's
    // end, and the end must equal the last item, or the start if there is none. So {11, 12} ending
    // at 13 fails on the boundary, while {11, 15} ending at 14 already fails on the ordering.
    const struct {
        const char* name;
        std::vector<qint64> cursors;
        qint64 next;
        QString expected;
        qint64 cursorAfter;
    } cases[] = {
        {"an empty page at the cursor", {}, 10, QStringLiteral("ok"), 10},
        {"an empty page elsewhere", {}, 12, QStringLiteral("cursor page boundary"), 10},
        {"gaps are fine", {11, 12, 14}, 14, QStringLiteral("ok"), 14},
        {"a repeated cursor", {11, 11}, 11, QStringLiteral("cursor ordering"), 10},
        {"a cursor above the page's end", {11, 15}, 14, QStringLiteral("cursor ordering"), 10},
        {"a cursor at or below the start", {10}, 10, QStringLiteral("cursor ordering"), 10},
        {"an end beyond the last item", {11, 12}, 13, QStringLiteral("cursor page boundary"), 10},
    };
    for (const auto& c : cases) {
        // An accepted page moves the cursor, as the case with gaps leaves it at 14, so it is put
        // back to 10 before each case.
        phone.store->resetExpiredCursor(phone.store->cursor(), clock.now(), 10);
        Json items = Json::array();
        for (qint64 cursor : c.cursors)
            items.push_back(passedOver(cursor));
        relay.failNext(QStringLiteral("GET"), QStringLiteral("inbox"), Failure::raw(200, protocol::jcsBytes(page(items, c.next))));
        EXPECT_EQ(pull(), c.expected) << c.name;
        // A refused page must leave the cursor at 10; otherwise its items would be skipped by the
        // next pull.
        EXPECT_EQ(phone.store->cursor(), c.cursorAfter) << c.name;
    }
    // The end of 10 fits the cursor the last case left behind, so the absent watermarks are the
    // one reason to refuse this page.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("inbox"),
                   Failure::raw(200, protocol::jcsBytes(Json {{"items", Json::array()}, {"next_cursor", "10"}, {"has_more", false}})));
    EXPECT_EQ(pull(), "unknown/missing field");
}

TEST_F(SyncPullTest, WhatFailsItsChecksIsQuarantined)
{
    // The limits are tested from both sides: 60 seconds ahead of the phone's clock is accepted
    // here, and 61 seconds is refused below. An event that is 86,400 seconds old, one full day, is
    // already expired.
    const Json accepted = event(laptop, 1, "on time", now() + 60);
    // A braced list is evaluated from left to right, so the items enter the inbox in the order
    // written. The accepted event has to come first, because "again" and "same sequence" are
    // judged against it.
    const std::map<QString, qint64> cursors {
        {QStringLiteral("accepted"), deliver(accepted)},
        {QStringLiteral("again"), deliver(accepted)},
        {QStringLiteral("future"), deliver(event(laptop, 2, "too early", now() + 61))},
        {QStringLiteral("expired"), deliver(event(laptop, 3, "too late", now() - 86'400))},
        {QStringLiteral("same sequence"), deliver(event(laptop, 1, "another text, same sequence"))},
        {QStringLiteral("relay's own"), relay.enqueue(QStringLiteral("dev_phone"), Json {{"status", "quarantined"}})},
        {QStringLiteral("a file item"), relay.enqueue(QStringLiteral("dev_phone"), Json {{"status", "available"}, {"kind", "file"}})},
    };
    // Sequence 5 is not used by another event, so the borrowed event id is the only conflict. The
    // changed payload has to be sealed again, since the signature of the first sealing would no
    // longer match it.
    Json sameId = event(laptop, 5, "same id, other content");
    Json payload = sameId.at("payload");
    payload["event_id"] = idOf(accepted).toStdString();
    const ClipboardContentKey& key = *laptop.sync.registry().current();
    sameId = ClipboardEventCrypto(*crypto).sealEvent(key.key.view(), payload, ClipboardEventCrypto::textBody(QStringLiteral("x")),
                                                     laptop.identity.signingKeyPair());
    const qint64 sameIdCursor = deliver(sameId);

    ASSERT_EQ(pull(), "ok");
    EXPECT_EQ(phone.store->inboxIds(), QStringList {idOf(accepted)}) << "stored once";
    const std::map<qint64, QString> quarantined = quarantine();
    for (const char* name : {"future", "expired", "same sequence", "relay's own", "a file item"})
        EXPECT_EQ(quarantined.count(cursors.at(QString::fromLatin1(name))), 1u) << name;
    EXPECT_EQ(quarantined.count(sameIdCursor), 1u) << "same id, other content";
    EXPECT_EQ(quarantined.count(cursors.at(QStringLiteral("again"))), 0u) << "the identical copy is simply known";
    // Five named items and the one with the borrowed id. The accepted event and its identical copy
    // are not among them.
    EXPECT_EQ(quarantined.size(), 6u);
    for (const auto& [position, reason] : quarantined)
        EXPECT_EQ(reason, QStringLiteral("invalidFormat"));
    // If a refused item held the cursor back, each later pull would meet it again and never get to
    // what follows.
    EXPECT_EQ(phone.store->cursor(), relay.device(QStringLiteral("dev_phone"))->inboxTail) << "the cursor passes quarantined items";
}

TEST_F(SyncPullTest, AnUnknownSenderGetsOneDeviceRefreshPerPage)
{
    // The phone's watermarks as the page's: only its items can ask for a device refresh.
    const Json known = page(Json::array(), 0);
    // The tablet joins only after `known` was built, so the page still carries the registry
    // version the phone has already seen. With the newer version the page itself would call for a
    // refresh and hide what the items do.
    ClipboardDeviceRig tablet {QStringLiteral("dev_tablet"), *crypto, clock, relay.origin(), folder.path()};
    ASSERT_EQ(tablet.run(tablet.sync.enable(QStringLiteral("Tablet"), false)), "ok");
    const qint64 from = phone.store->cursor();
    Json reply = known;
    reply["items"] = Json::array();
    // Two items from the same unknown sender: if each asked on its own, the relay would see two
    // device requests.
    for (qint64 n = 1; n <= 2; ++n)
        reply["items"].push_back(Json {{"cursor", decimalText(from + n)}, {"kind", "event"}, {"status", "available"},
                                       {"event", event(tablet, n, QStringLiteral("from the new tablet"))}});
    // The end has to equal the last item's cursor, or the page would be refused before its items
    // are looked at.
    reply["next_cursor"] = decimalText(from + 2);
    relay.failNext(QStringLiteral("GET"), QStringLiteral("inbox"), Failure::raw(200, protocol::jcsBytes(reply)));
    // Drops the requests made while the devices were set up, so the count below covers this one
    // pull.
    relay.clearRequests();
    ASSERT_EQ(pull(), "ok");
    EXPECT_EQ(phone.store->inboxIds().size(), 2);
    EXPECT_EQ(relay.requestsTo(QStringLiteral("GET"), QStringLiteral("devices")).size(), 1u) << "one refresh for the page";

    // A sender still unknown after that one refresh is quarantined.
    phone.store->resetExpiredCursor(phone.store->cursor(), clock.now(), relay.device(QStringLiteral("dev_phone"))->inboxTail);
    // This rig never enables sync, so a device refresh cannot find it. The reset above is needed
    // because the canned page moved the phone to cursors the test had made up; the next item is
    // delivered behind the relay's real tail.
    ClipboardDeviceRig stranger {QStringLiteral("dev_stranger"), *crypto, clock, relay.origin(), folder.path()};
    // Takes a valid payload, changes the sender and seals it with the real content key, so that
    // the unknown sender is what the phone has to refuse.
    Json forged = event(laptop, 9, QStringLiteral("x")).at("payload");
    forged["device_id"] = "dev_stranger";
    const qint64 cursor = deliver(ClipboardEventCrypto(*crypto).sealEvent(laptop.sync.registry().current()->key.view(), forged,
                                                                          ClipboardEventCrypto::textBody(QStringLiteral("x")),
                                                                          stranger.identity.signingKeyPair()));
    ASSERT_EQ(pull(), "ok");
    EXPECT_EQ(quarantine().count(cursor), 1u);
}

TEST_F(SyncPullTest, ADeletionBeforeItsEventWaitsForIt)
{
    const Json later = event(laptop, 1, "deleted before it arrived");
    // The event itself is held back, so the phone gets a command for an id it has never seen and
    // has to remember it.
    deliverDeletion(deletion(laptop, idOf(later), 1));
    ASSERT_EQ(pull(), "ok");
    // The key joins the event id and the control id that `deletion` made from the device name and
    // sequence 1.
    const QString pendingKey = QStringLiteral("pending-delete/%1/ctl-dev_laptop-1").arg(idOf(later));
    EXPECT_TRUE(phone.store->readState(pendingKey));

    deliver(later);
    // Without a configured clipboard nothing could be applied at all, and the empty pasteboard
    // checked below would prove nothing.
    phone.configureClipboard();
    // Evidence of this form gets a live copy applied in the last test, so here it must be the
    // tombstone that holds the event back.
    ASSERT_EQ(pull(true, [](const Json&) { return ClipboardDeliveryEvidence {true, 1s}; }), "ok");
    EXPECT_TRUE(phone.store->isDeleted(idOf(later)));
    EXPECT_FALSE(phone.store->readState(pendingKey)) << "consumed";
    EXPECT_TRUE(phone.store->inboxIds().isEmpty());
    EXPECT_FALSE(phone.pasteboard.types()) << "a tombstoned event is not offered";

    // A deletion of the laptop's event signed by another device is refused.
    const Json kept = event(laptop, 2, "kept");
    deliver(kept);
    ASSERT_EQ(pull(), "ok");
    // The command names the phone and carries the phone's own signature, so it is consistent in
    // itself. It fails because the event belongs to the laptop.
    const qint64 cursor = deliverDeletion(deletion(phone, idOf(kept), 1));
    ASSERT_EQ(pull(), "ok");
    EXPECT_EQ(quarantine().count(cursor), 1u);
    EXPECT_FALSE(phone.store->isDeleted(idOf(kept)));

    // The same command twice is harmless; another command under its control id is a replay.
    const Json command = deletion(laptop, idOf(kept), 2);
    deliverDeletion(command);
    deliverDeletion(command);
    // The conflicting command has sequence 3 but takes over the control id of command 2,
    // "ctl-dev_laptop-2". It is signed again after the change, so the reused id is at fault and
    // not the signature.
    Json conflicting = deletion(laptop, QStringLiteral("evt-other"), 3);
    Json conflictingPayload = conflicting.at("payload");
    conflictingPayload["control_id"] = command.at("payload").at("control_id");
    const qint64 replay = deliverDeletion(crypto->sign(conflictingPayload, laptop.identity.signingKeyPair()));
    ASSERT_EQ(pull(), "ok");
    EXPECT_TRUE(phone.store->isDeleted(idOf(kept)));
    EXPECT_EQ(quarantine().count(replay), 1u);
}

TEST_F(SyncPullTest, AnExpiredCursorRestartsOnceAndCountsNothingLive)
{
    phone.configureClipboard();
    deliver(event(laptop, 1, "live from the laptop"));
    // Moves the phone to cursor 5, so that reading from 0 again is a visible restart and not just
    // the next pull.
    phone.store->resetExpiredCursor(phone.store->cursor(), clock.now(), 5);
    // One refusal only: the second request, made after the restart, gets the relay's real page.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("inbox"), Failure::answer(410, QStringLiteral("cursor_expired")));
    ASSERT_EQ(pull(true, [](const Json&) { return ClipboardDeliveryEvidence {true, 1s}; }), "ok");
    EXPECT_EQ(phone.store->inboxIds().size(), 1) << "read again from 0";
    // The evidence is the same kind that applies a copy elsewhere, but a restart reads old items
    // again, and these must not overwrite what the user has on the clipboard now.
    EXPECT_FALSE(phone.pasteboard.types()) << "after a restart no sender counts as live";

    // Both the first request and the one after the restart are refused. The pull then reports the
    // error instead of restarting without end.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("inbox"), Failure::answer(410, QStringLiteral("cursor_expired")), 2);
    EXPECT_EQ(pull(), "api:410:cursor_expired");
}

TEST_F(SyncPullTest, ALiveCopyIsAppliedAndAFailedRefreshKeepsTheCursor)
{
    phone.configureClipboard();
    deliver(event(laptop, 1, "apply me"));
    ASSERT_EQ(pull(true, [](const Json&) { return ClipboardDeliveryEvidence {true, 2s}; }), "ok");
    EXPECT_EQ(phone.pasteboard.string(host::ClipboardPasteboard::kTextType), QStringLiteral("apply me"));

    // The relay's registry moved on; the refresh the page asks for fails and ends the pull.
    ClipboardDeviceRig tablet {QStringLiteral("dev_tablet"), *crypto, clock, relay.origin(), folder.path()};
    // Enabling a third device raises the relay's registry version, which makes the next page ask
    // the phone for a device refresh.
    ASSERT_EQ(tablet.run(tablet.sync.enable(QStringLiteral("Tablet"), false)), "ok");
    deliver(event(laptop, 2, "waits"));
    const qint64 cursor = phone.store->cursor();
    relay.failNext(QStringLiteral("GET"), QStringLiteral("devices"), Failure::answer(500, QStringLiteral("internal")));
    EXPECT_EQ(pull(), "api:500:internal");
    // The cursor must not move before the refresh has worked, or the waiting event would be lost
    // to the phone.
    EXPECT_EQ(phone.store->cursor(), cursor);
    // The prepared failure is used up, so the same page is read again, the refresh succeeds and
    // the second event is stored.
    ASSERT_EQ(pull(), "ok");
    EXPECT_EQ(phone.store->inboxIds().size(), 2);
}

} // namespace
} // namespace tavlimo::clipboard
