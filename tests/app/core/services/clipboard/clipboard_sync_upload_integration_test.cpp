// Capture, sealing, upload and deletions of the sync service, and received images, against the
// local relay: what one device queues reaches the other exactly once, in order, and unchanged.
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_protocol.h"

#include "tests/support/clipboard_device_rig.h"
#include "tests/support/fake_clipboard_relay.h"
#include "tests/support/png_fixtures.h"
#include "tests/support/qt_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavlimo::clipboard {
namespace {

using test::ClipboardDeviceRig;
using test::FakeClipboardRelay;
using Failure = FakeClipboardRelay::Failure;

// The laptop captures and flushes, the relay records the requests, and the phone pulls.
// `enableBoth` has to run first, as sealing needs the shared content key and the relay must know
// both devices.
class SyncUploadTest : public test::TwoClipboardDevicesTest {
protected:
    void SetUp() override { enableBoth(); }
    QString capture(ClipboardDeviceRig& device, const QByteArray& bytes, const QString& type = QStringLiteral("text"),
                    const QString& intent = QStringLiteral("live"))
    {
        // Success gives the draft's id and failure gives "failed: " with the reason, so the table
        // below can compare a single string for either outcome.
        std::optional<QString> id;
        const QString outcome = device.run(device.sync.capture(bytes, type, intent), &id);
        return outcome == u"ok" ? id.value_or(QString()) : QStringLiteral("failed: ") + outcome;
    }
    std::vector<FakeClipboardRelay::Request> posts() const
    {
        // Covers all event posts since the start of the test or the last `clearRequests`, so
        // indexes and counts run on across several flushes.
        return relay.requestsTo(QStringLiteral("POST"), QStringLiteral("events"));
    }
    Json postedEvent(std::size_t index) const { return protocol::parseBytes(posts().at(index).body); }
    QStringList received(ClipboardDeviceRig& device)
    {
        // An EXPECT does not end the helper: after a failed pull the stored ids are still
        // returned, and the caller's comparison then fails as well.
        EXPECT_EQ(device.run(device.sync.pull()), "ok");
        return device.store->inboxIds();
    }
};

TEST_F(SyncUploadTest, CaptureRefusesWhatCannotTravel)
{
    // The sizes sit right at the limits. A text of 262,144 bytes is refused because padding makes
    // its body too long, one byte more is over the limit by itself, and an image of 20,970,497
    // bytes is one byte above the largest that is accepted further down.
    const struct {
        const char* name;
        QByteArray bytes;
        QString type;
        QString intent;
        QString expected;
    } cases[] = {
        {"text whose padded body is too long", QByteArray(262'144, 'a'), QStringLiteral("text"), QStringLiteral("live"),
         QStringLiteral("failed: content limit")},
        {"text over the limit", QByteArray(262'145, 'a'), QStringLiteral("text"), QStringLiteral("live"),
         QStringLiteral("failed: content limit")},
        {"image over the limit", QByteArray(20'970'497, 'p'), QStringLiteral("image"), QStringLiteral("live"),
         QStringLiteral("failed: content limit")},
        {"malformed text", QByteArray("\xff"), QStringLiteral("text"), QStringLiteral("live"),
         QStringLiteral("failed: invalid UTF-8")},
        {"a manual intent", QByteArray("x"), QStringLiteral("text"), QStringLiteral("manual"),
         QStringLiteral("failed: delivery intent")},
        {"a file", QByteArray("x"), QStringLiteral("file"), QStringLiteral("live"), QStringLiteral("failed: v2 content type")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(capture(laptop, c.bytes, c.type, c.intent), c.expected) << c.name;
    // A refusal has to come before anything is stored, or the next flush would try to send a draft
    // that can never go out.
    EXPECT_TRUE(laptop.store->draftIds().isEmpty());

    // The largest size that is accepted. The bytes are not a real image, so capture goes by the
    // length here and not by the format.
    const QString largest = capture(laptop, QByteArray(20'970'496, 'p'), QStringLiteral("image"));
    EXPECT_FALSE(largest.startsWith(u"failed")) << largest.toStdString();
    const QString first = capture(laptop, "one");
    const QString second = capture(laptop, "two");
    // Two captures in a row get consecutive sequences. The numbers are stored as decimal text, so
    // the first is parsed, raised by one and turned into text again for the comparison.
    EXPECT_EQ(laptop.store->readState(QStringLiteral("owned/") + second)->at("origin_seq"),
              protocol::decimalText(protocol::dec(laptop.store->readState(QStringLiteral("owned/") + first)->at("origin_seq")) + 1));
}

TEST_F(SyncUploadTest, ATextAndAnImageReachTheOtherDevice)
{
    const QString text = capture(laptop, "from the laptop");
    // The filler alone is 4,194,289 bytes, which makes the image too long for a single chunk. It
    // sits in a text chunk after the header, so the picture data stays as it was.
    QByteArray image = test::withChunkAfterHeader(test::testPng(8, 8), test::pngChunk("tEXt", QByteArray(4'194'289, 'f')));
    const QString picture = capture(laptop, image, QStringLiteral("image"));
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok");
    EXPECT_TRUE(laptop.store->draftIds().isEmpty());
    // The sealed wire copy is kept for a repeated post, and has no more use once the relay has
    // acknowledged the event.
    EXPECT_TRUE(laptop.store->stateIds(QStringLiteral("wire/"), 10).isEmpty());
    EXPECT_EQ(relay.requestsTo(QStringLiteral("PUT"), QStringLiteral("uploads/")).size(), 2u) << "two chunks";
    // Drafts go out in the order of capture, so index 0 is the text and index 1 the image.
    EXPECT_EQ(postedEvent(1).at("payload").at("attachments")[0].at("chunk_count"), "2");

    // The inbox lists the newest first, so the picture comes before the text that was captured
    // earlier.
    EXPECT_EQ(received(phone), (QStringList {picture, text}));
    const Json record = *phone.store->inbox(text);
    EXPECT_EQ(protocol::unb64(protocol::str(record.at("content"))), QByteArray("from the laptop"));

    // Two previews at once share one download, which is then cached.
    const Json imageRecord = *phone.store->inbox(picture);
    // Both probes are started before the wait below, so the second request finds the first
    // download still running.
    test::TaskProbe<QByteArray> first(phone.sync.imageContent(imageRecord));
    test::TaskProbe<QByteArray> second(phone.sync.imageContent(imageRecord));
    ASSERT_TRUE(test::waitUntil([&] { return first.done() && second.done(); }));
    EXPECT_EQ(first.value(), image);
    EXPECT_EQ(second.value(), image);
    // Two separate downloads would have made four requests here.
    EXPECT_EQ(relay.requestsTo(QStringLiteral("GET"), QStringLiteral("blobs/")).size(), 2u) << "one download of two chunks";
    EXPECT_TRUE(phone.store->hasImage(picture));
}

TEST_F(SyncUploadTest, AChunkLongerThanItsManifestSaysIsRefusedUnread)
{
    const QByteArray image = test::testPng(2, 2);
    const QString picture = capture(laptop, image, QStringLiteral("image"));
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok");
    ASSERT_EQ(received(phone), QStringList {picture});
    const Json record = *phone.store->inbox(picture);
    // The image fits in one chunk and sealing adds 16 bytes, so this is the exact length the phone
    // should accept. One byte more is the smallest reply it has to refuse.
    const qint64 sealed = image.size() + 16;

    // A hostile relay serves the chunk longer than the image. Each answer stalls where today's
    // relay limit would still wait for more, so only a refusal from the chunk's own length ends it.
    const struct {
        const char* name;
        Failure failure;
    } cases[] = {
        {"a head announcing the relay's whole reply limit", Failure::stallBody(33'554'432, QByteArray(8, 'x'))},
        {"a head announcing one byte more than the chunk", Failure::stallBody(sealed + 1, {})},
        {"a chunked body past the chunk's length", Failure::stallBody(std::nullopt, QByteArray(sealed + 1, 'x'))},
        {"the relay's whole reply limit at once", Failure::largeBody(33'554'432)},
    };
    // Each case costs one request, as a reply that is too long is not asked for again. The
    // prepared failure is used up by it, so the next case starts clean.
    for (const auto& c : cases) {
        relay.failNext(QStringLiteral("GET"), QStringLiteral("blobs/"), c.failure);
        test::TaskProbe<QByteArray> fetched(phone.sync.imageContent(record));
        ASSERT_TRUE(test::waitUntil([&] { return fetched.done(); }, 10'000)) << c.name;
        EXPECT_EQ(test::outcomeOf(fetched), "api:413:response_too_large") << c.name;
        // Nothing of a refused reply may reach the image cache, since a cached image is served
        // without another download.
        EXPECT_FALSE(phone.store->hasImage(picture)) << c.name;
    }
    // The chunk's length bounds the chunk, not an error body: a busy answer is retried.
    const QByteArray busy = R"({"error":{"code":"unavailable","detail":")" + QByteArray(sealed * 4, 'd') + R"("}})";
    // The error body is more than four times as long as the chunk. If the chunk's limit applied to
    // it, the phone would report 413 and never see the 503 that allows a retry.
    relay.failNext(QStringLiteral("GET"), QStringLiteral("blobs/"), Failure::raw(503, busy));
    test::TaskProbe<QByteArray> fetched(phone.sync.imageContent(record));
    ASSERT_TRUE(test::waitUntil([&] { return fetched.done(); }));
    EXPECT_EQ(fetched.value(), image) << "the chunk as the manifest says it is";
    // Four refused replies, one busy answer and the retry that succeeds.
    EXPECT_EQ(relay.requestsTo(QStringLiteral("GET"), QStringLiteral("blobs/")).size(), 6u);
}

TEST_F(SyncUploadTest, AnUnacknowledgedEventIsPostedAgainUnchanged)
{
    const QString id = capture(laptop, "acknowledge me");
    // The status is 200, but the relay does not confirm that the event is stored. The draft may
    // only be dropped on a durable acknowledgement.
    relay.failNext(QStringLiteral("POST"), QStringLiteral("events"),
                   Failure::raw(200, protocol::jcsBytes(Json {{"durable_ack", false}, {"event_id", id.toStdString()}})));
    EXPECT_EQ(laptop.run(laptop.sync.flush()), "durable event ack");
    EXPECT_EQ(laptop.store->draftIds(), QStringList {id});
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok");
    ASSERT_EQ(posts().size(), 2u);
    // Equal bytes mean the same event with the same id and signature. A fresh sealing would look
    // like a different event to the relay, which may already have the first one.
    EXPECT_EQ(posts()[0].body, posts()[1].body) << "the wire copy is posted again";
    EXPECT_TRUE(laptop.store->draftIds().isEmpty());
}

TEST_F(SyncUploadTest, AStaleKeyIsResealedTwiceAtMost)
{
    const QString id = capture(laptop, "seal me again");
    // Three refusals meet the first post and its two re-seals, so the flush runs out of tries
    // exactly here.
    relay.failNext(QStringLiteral("POST"), QStringLiteral("events"), Failure::answer(409, QStringLiteral("key_epoch_stale")), 3);
    EXPECT_EQ(laptop.run(laptop.sync.flush()), "api:409:key_epoch_stale");
    ASSERT_EQ(posts().size(), 3u);
    EXPECT_NE(posts()[0].body, posts()[1].body) << "each re-seal makes a new event";
    EXPECT_EQ(laptop.store->draftIds(), QStringList {id});
    // The wire copy is replaced with each sealing, so what is stored must match the last post and
    // not the first.
    EXPECT_EQ(protocol::jcsBytes(*laptop.store->readState(QStringLiteral("wire/") + id)), posts()[2].body)
        << "the draft keeps the wire copy of its third sealing";

    // The count of re-seals starts again with each flush: two refusals and then a success make
    // three more posts, six in all. "rotation_required" leads to a re-seal just as a stale epoch
    // does.
    relay.failNext(QStringLiteral("POST"), QStringLiteral("events"), Failure::answer(409, QStringLiteral("rotation_required")), 2);
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok");
    EXPECT_EQ(posts().size(), 6u);
}

TEST_F(SyncUploadTest, AFailedPostKeepsTheRestQueuedInOrder)
{
    capture(laptop, "first");
    // The first event is flushed on its own, so the prepared failure below hits the second one.
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok");
    const QString second = capture(laptop, "second");
    const QString third = capture(laptop, "third");
    relay.failNext(QStringLiteral("POST"), QStringLiteral("events"), Failure::answer(400, QStringLiteral("bad_event")));
    EXPECT_EQ(laptop.run(laptop.sync.flush()), "api:400:bad_event");
    // The flush stops at the failed event instead of going on to the third, because sending that
    // one first would break the order.
    EXPECT_EQ(laptop.store->draftIds(), (QStringList {second, third}));
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok");
    EXPECT_EQ(postedEvent(posts().size() - 1).at("payload").at("event_id"), third.toStdString());
}

TEST_F(SyncUploadTest, OwnEventsAreDeletedEverywhere)
{
    const QString a = capture(laptop, "a");
    const QString b = capture(laptop, "b");
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok");
    // The phone has to hold both events before they are deleted, so that the last checks show them
    // being removed and not just never arriving.
    ASSERT_EQ(received(phone).size(), 2);

    QStringList many;
    for (int i = 0; i < 101; ++i)
        many.append(QStringLiteral("id%1").arg(i));
    // Too many targets, a repeated target and no target at all get the same refusal.
    EXPECT_EQ(laptop.run(laptop.sync.deleteEvents(many)), "deletion target limit");
    EXPECT_EQ(laptop.run(laptop.sync.deleteEvents({a, a})), "deletion target limit");
    EXPECT_EQ(laptop.run(laptop.sync.deleteEvents({})), "deletion target limit");
    const QString fromPhone = capture(phone, "phone's");
    ASSERT_EQ(phone.run(phone.sync.flush()), "ok");
    ASSERT_EQ(received(laptop).size(), 3) << "its own two and the phone's";
    // One foreign id is enough to refuse the whole list, even though `a` alone could have been
    // deleted.
    EXPECT_EQ(laptop.run(laptop.sync.deleteEvents({a, fromPhone})), "source deletion requires own event");
    EXPECT_FALSE(laptop.store->isDeleted(a)) << "nothing is queued";

    // The ids are given as {b, a}, and the first command must still name the smaller one,
    // whichever of the two that is.
    ASSERT_EQ(laptop.run(laptop.sync.deleteEvents({b, a})), "ok");
    EXPECT_TRUE(laptop.store->isDeleted(a) && laptop.store->isDeleted(b));
    const auto deletions = relay.requestsTo(QStringLiteral("POST"), QStringLiteral("deletions"));
    ASSERT_EQ(deletions.size(), 2u) << "one command per event";
    const Json firstCommand = protocol::parseBytes(deletions[0].body).at("payload");
    const Json secondCommand = protocol::parseBytes(deletions[1].body).at("payload");
    // Each command takes its own control sequence, in the order in which the commands are sent.
    EXPECT_LT(protocol::dec(firstCommand.at("control_seq")), protocol::dec(secondCommand.at("control_seq")));
    EXPECT_EQ(firstCommand.at("event_ids")[0], std::min(a, b).toStdString()) << "sorted by id";

    EXPECT_EQ(received(phone), QStringList {fromPhone}) << "the phone tombstoned both";
    EXPECT_TRUE(phone.store->isDeleted(a) && phone.store->isDeleted(b));
}

TEST_F(SyncUploadTest, UndeliveredDeletionsGoFirstAndBlockNewEvents)
{
    const QString kept = capture(laptop, "kept");
    const QString gone = capture(laptop, "gone");
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok");
    relay.failNext(QStringLiteral("POST"), QStringLiteral("deletions"), Failure::answer(400, QStringLiteral("refused")));
    // The delivery fails but the command stays queued on the laptop, and the next flush has to
    // take it up again.
    EXPECT_EQ(laptop.run(laptop.sync.deleteEvents({gone})), "api:400:refused");
    capture(laptop, "new");
    // Clears the posts of the first flush, so that an empty list below means that "new" was held
    // back.
    relay.clearRequests();
    relay.failNext(QStringLiteral("POST"), QStringLiteral("deletions"), Failure::answer(400, QStringLiteral("refused")));
    EXPECT_EQ(laptop.run(laptop.sync.flush()), "api:400:refused");
    EXPECT_TRUE(posts().empty()) << "no event goes out before the deletion";

    relay.clearRequests();
    // A relay that does not know the target has nothing left to delete. Without this rule the
    // command would stay queued and hold up new events for good.
    relay.failNext(QStringLiteral("POST"), QStringLiteral("deletions"), Failure::answer(404, QStringLiteral("not_found")));
    ASSERT_EQ(laptop.run(laptop.sync.flush()), "ok") << "not_found counts as delivered";
    // Exactly two requests: the deletion that was waiting, then the event "new" that it had
    // blocked.
    ASSERT_EQ(relay.requests().size(), 2u);
    EXPECT_EQ(relay.requests()[0].route, QStringLiteral("deletions"));
    EXPECT_EQ(relay.requests()[1].route, QStringLiteral("events"));
    EXPECT_TRUE(laptop.store->stateIds(QStringLiteral("deletion-outbox/"), 10).isEmpty());
    EXPECT_FALSE(laptop.store->isDeleted(kept));
}

} // namespace
} // namespace tavlimo::clipboard
