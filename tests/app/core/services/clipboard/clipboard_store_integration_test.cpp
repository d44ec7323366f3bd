/*
 * Exercises the encrypted clipboard store against a SQLite file in a temporary directory: key and
 * row binding, file modes, nested transactions, the inbox cursor, drafts, images and retention.
 * The shared fixture opens a new store under a random key and a virtual clock, so expiry is
 * reached by advancing the clock and calling the cleanup, not by waiting. Tests of persistence
 * close the store and open it again from the same path; tests of damaged data edit the closed file
 * with plain SQL. Most errors are compared by type and exact message, so rewording a message in
 * the store fails the test that names it.
 */
#include "app/core/services/clipboard/clipboard_crypto_runtime.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/services/clipboard/clipboard_store.h"
#include "app/core/utils/argument_error.h"
#include "app/core/utils/sqlite_database.h"

#include "tests/support/file_content.h"
#include "tests/support/qt_printers.h"
#include "tests/support/raised_error.h"
#include "tests/support/virtual_clock.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tavlimo;
using namespace tavlimo::clipboard;
using tavlimo::test::raisedMessage;

namespace {

const QString kInstance = QStringLiteral("instance-1");

// Members are initialised in declaration order and each relies on those above it: the path needs
// the directory, the key needs the crypto service, and the store needs them all. Destruction runs
// backwards, so the store goes before the crypto service, the clock and the directory it was
// opened with. Keep the store last.
class ClipboardStoreTest : public ::testing::Test {
protected:
    QTemporaryDir directory;
    QString path = directory.filePath(QStringLiteral("records.sqlite"));
    // Loading is a coroutine; waiting here blocks until the service exists, because the next
    // member already calls it.
    std::unique_ptr<ClipboardCryptoService> crypto = QCoro::waitFor(ClipboardCryptoRuntime::load());
    QByteArray storageKey = crypto->random(32);
    test::VirtualClock clock {QDateTime::fromMSecsSinceEpoch(1'740'000'000'000, Qt::UTC)};
    std::unique_ptr<ClipboardStore> store = open();

    // Reads the key member at the time of the call, so a test that changes storageKey changes what
    // the next open uses. It does not touch the store member.
    std::unique_ptr<ClipboardStore> open(const QString& instance = kInstance) const
    {
        return ClipboardStore::open(instance, storageKey, path, *crypto, clock);
    }
    void reopen()
    {
        // Closing comes first: assigning the result of open() alone would open the second store
        // while the first still had the file.
        store.reset();
        store = open();
    }
    // Runs SQL on the closed store's file, as someone with the file but not the key could.
    void tamper(const char* sql)
    {
        // The store stays null after this helper, so the caller has to open it again before using
        // it. The temporary database below is destroyed at the end of its statement, which leaves
        // no connection to the file.
        store.reset();
        SqliteDatabase::open(path).execute(sql);
    }
    void receive(const QString& id, const Json& record = Json {{"event", "e"}})
    {
        // Using the current cursor as both start and end adds the record without moving the
        // cursor, so tests can receive events and still predict the position.
        const qint64 at = store->cursor();
        store->commitInboxPage({}, at, at, {}, {{id, record}});
    }
    QDateTime inOneDay() const { return clock.now().addSecs(86'400); }
};

} // namespace

TEST_F(ClipboardStoreTest, OpensOnlyWithItsKeyAndInstance)
{
    store->writeState(QStringLiteral("v2/watermarks"), Json {{"generation", 3}});
    // Shows that the right key and instance read the value back from disk, before each of them is
    // varied below.
    reopen();
    EXPECT_EQ(store->readState(QStringLiteral("v2/watermarks")), (Json {{"generation", 3}}));
    store.reset();

    // The key is still right here, so the refusal comes from the instance name alone. The next
    // case turns this around, with the right instance and another key of full length.
    EXPECT_EQ(raisedMessage<StateError>([&] { open(QStringLiteral("instance-2")); }), "Unsupported clipboard store");
    storageKey = crypto->random(32);
    EXPECT_EQ(raisedMessage<CryptoError>([&] { open(); }), "XChaCha20-Poly1305 authentication failed");
    // Leaves 31 of 32 bytes. The error changes from failed authentication to a bad argument, so
    // the length is checked before anything is decrypted.
    storageKey.chop(1);
    EXPECT_EQ(raisedMessage<ArgumentError>([&] { open(); }), "Invalid storage key length");
    EXPECT_EQ(raisedMessage<ArgumentError>([&] {
        ClipboardStore::open(kInstance, storageKey, directory.filePath(QStringLiteral("never.sqlite")), *crypto, clock);
    }), "Invalid storage key length");
    // The length check has to come before the database is created, or a refused open would leave a
    // file behind.
    EXPECT_FALSE(QFileInfo::exists(directory.filePath(QStringLiteral("never.sqlite"))));
}

TEST_F(ClipboardStoreTest, TheFileAndItsJournalsAreTheUsersAlone)
{
    // A write with the store kept open makes sure the journal files are there to check; SQLite
    // normally removes them when the last connection closes.
    store->writeState(QStringLiteral("v2/watermarks"), Json {{"generation", 3}});
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(test::fileMode(path + QLatin1String(suffix)), 0600u) << suffix;

    // A store an older version made with the default modes is restricted when it opens again.
    store.reset();
    // The result of chmod is ignored because the journals are normally gone once the store is
    // closed; the main file is the one sure to get the wider mode.
    for (const char* suffix : {"", "-wal", "-shm"})
        ::chmod(QFile::encodeName(path + QLatin1String(suffix)).constData(), 0644);
    store = open();
    // Reads before checking the modes, so the reopened database has been used and its journals are
    // present again.
    EXPECT_EQ(store->readState(QStringLiteral("v2/watermarks")), (Json {{"generation", 3}}));
    for (const char* suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(test::fileMode(path + QLatin1String(suffix)), 0600u) << suffix;
}

TEST_F(ClipboardStoreTest, AFileWithoutItsMarkerNeverOpens)
{
    // Only the marker row goes; key, instance and the rest of the file stay right. Taking such a
    // file for a new one would mean writing a marker for whatever key was given, so the open must
    // fail instead.
    tamper("DELETE FROM state WHERE id = '_storage_key_check'");
    EXPECT_EQ(raisedMessage<StateError>([&] { open(); }), "Existing clipboard store has no key marker");
    // An in-memory store is always new.
    EXPECT_NO_THROW(ClipboardStore::open(kInstance, storageKey, QStringLiteral(":memory:"), *crypto, clock));
}

TEST_F(ClipboardStoreTest, ValuesAreBoundToTheirTableAndRow)
{
    store->writeState(QStringLiteral("a"), Json {{"secret", "one"}});
    store->writeState(QStringLiteral("b"), Json {{"secret", "two"}});
    // The copied value is intact and sealed under the right key, so decryption can fail only
    // because the row id is part of what is authenticated.
    tamper("UPDATE state SET value = (SELECT value FROM state WHERE id = 'a') WHERE id = 'b'");
    store = open();
    EXPECT_EQ(raisedMessage<CryptoError>([&] { store->readState(QStringLiteral("b")); }),
              "XChaCha20-Poly1305 authentication failed");

    // Here the row id is the same, 'a', and only the table differs. The failure shows that the
    // table is bound as well as the id.
    tamper("INSERT INTO inbox VALUES ('a', (SELECT value FROM state WHERE id = 'a'), 9999999999999)");
    store = open();
    EXPECT_NE(raisedMessage<CryptoError>([&] { store->inbox(QStringLiteral("a")); }), "<none>");

    // A value cut to 39 bytes is reported as corrupt and not as failed authentication, so its
    // length is tested before decryption is tried.
    tamper("UPDATE state SET value = substr(value, 1, 39) WHERE id = 'a'");
    store = open();
    EXPECT_EQ(raisedMessage<StateError>([&] { store->readState(QStringLiteral("a")); }), "Corrupt clipboard store");
    // A row that does not exist is an empty result, not an error, which keeps it distinct from a
    // damaged one.
    EXPECT_EQ(store->readState(QStringLiteral("missing")), std::nullopt);
}

TEST_F(ClipboardStoreTest, NestedTransactionsRollBackOnlyTheirOwnLevel)
{
    store->transaction([&] {
        store->writeState(QStringLiteral("outer-1"), Json::object());
        try {
            store->transaction([&] {
                store->writeState(QStringLiteral("inner"), Json::object());
                // This level finishes normally, yet its write must vanish with the level around
                // it: the end of a nested transaction keeps nothing for good until the outermost
                // one commits.
                store->transaction([&] { store->writeState(QStringLiteral("innermost"), Json::object()); });
                // The exception rolls back the middle level and then leaves it. It is caught
                // inside the outer body, so the outer level never sees a failure.
                throw std::runtime_error("inner body fails");
            });
        } catch (const std::runtime_error&) {
        }
        // Written after the inner rollback, to show that the outer transaction is still open and
        // can still commit.
        store->writeState(QStringLiteral("outer-2"), Json::object());
    });
    EXPECT_TRUE(store->readState(QStringLiteral("outer-1")));
    EXPECT_TRUE(store->readState(QStringLiteral("outer-2")));
    EXPECT_FALSE(store->readState(QStringLiteral("inner")));
    EXPECT_FALSE(store->readState(QStringLiteral("innermost")));

    // At the outermost level the exception undoes the write and still reaches the caller.
    EXPECT_THROW(store->transaction([&] {
        store->writeState(QStringLiteral("lost"), Json::object());
        throw std::runtime_error("outermost fails");
    }),
                 std::runtime_error);
    EXPECT_FALSE(store->readState(QStringLiteral("lost")));
    // The body's result is handed through. The call also shows that a new transaction can start
    // after a failed one.
    EXPECT_EQ(store->transaction([] { return 7; }), 7);
    reopen();
    EXPECT_TRUE(store->readState(QStringLiteral("outer-2")));
}

TEST_F(ClipboardStoreTest, StateKeysPageSequencesCountAndTheMarkerIsReserved)
{
    for (const char* key : {"v2/ck/a", "v2/ck/b", "v2/ck/c", "v2/devices", "v2/watermarks"})
        store->writeState(QLatin1String(key), Json::object());
    EXPECT_EQ(store->stateIds(QStringLiteral("v2/ck/"), 1000), (QStringList {"v2/ck/a", "v2/ck/b", "v2/ck/c"}));
    // The third argument is exclusive: starting after "v2/ck/a" with a limit of 1 gives only
    // "v2/ck/b". A caller pages by passing the last id it received.
    EXPECT_EQ(store->stateIds(QStringLiteral("v2/ck/"), 1, QStringLiteral("v2/ck/a")), QStringList {"v2/ck/b"});
    // The valid range is 1 to 1000; these are the values just outside each end.
    for (int bad : {0, 1001})
        EXPECT_EQ(raisedMessage<ArgumentError>([&] { store->stateIds(QStringLiteral("v2/"), bad); }),
                  "Invalid state page size");

    EXPECT_EQ(store->nextSequence(QStringLiteral("origin")), 1);
    EXPECT_EQ(store->nextSequence(QStringLiteral("origin")), 2);
    EXPECT_EQ(store->nextSequence(QStringLiteral("origin")), 3);
    // Each name has its own counter starting at 1, so the three steps of "origin" do not affect
    // "control".
    EXPECT_EQ(store->nextSequence(QStringLiteral("control")), 1);

    // Without its marker an existing file cannot be opened again, so removing that row through the
    // normal call is refused.
    EXPECT_EQ(raisedMessage<ArgumentError>([&] { store->removeState(ClipboardStore::kMarkerKey); }), "Reserved store state");
    EXPECT_NO_THROW(store->writeState(ClipboardStore::kMarkerKey, Json {{"version", 1}, {"instance", "instance-1"}}));
    store->removeState(QStringLiteral("v2/devices"));
    EXPECT_FALSE(store->readState(QStringLiteral("v2/devices")));
}

TEST_F(ClipboardStoreTest, InboxPagesMoveTheCursorAtomically)
{
    store->commitInboxPage({}, 0, 5);
    EXPECT_EQ(store->cursor(), 5);
    // The start must equal the stored cursor, 5 here, so a page computed from an old position is
    // refused. The next case has the right start, but its end lies before it.
    EXPECT_EQ(raisedMessage<StateError>([&] { store->commitInboxPage({}, 4, 6); }), "Cursor conflict");
    EXPECT_EQ(raisedMessage<StateError>([&] { store->commitInboxPage({}, 5, 4); }), "Cursor conflict");
    // A quarantined position must lie after the start of the page: 5 is refused for the page from
    // 5 to 8, while 8 is accepted further down. The refusal covers the whole page, so neither the
    // record nor the cursor changes.
    EXPECT_EQ(raisedMessage<ArgumentError>([&] {
        store->commitInboxPage({}, 5, 8, {{5, QStringLiteral("invalidFormat")}}, {{QStringLiteral("x"), Json::object()}});
    }), "Invalid quarantine position");
    EXPECT_FALSE(store->inbox(QStringLiteral("x")));
    EXPECT_EQ(store->cursor(), 5);

    // "gone" is both deleted and delivered in the same page. The deletion wins whatever the order
    // of the arguments, so no record is stored for it.
    store->commitInboxPage({QStringLiteral("gone")}, 5, 8, {{8, QStringLiteral("invalidFormat")}},
                           {{QStringLiteral("kept"), Json {{"v", 1}}}, {QStringLiteral("gone"), Json {{"v", 2}}}});
    EXPECT_EQ(store->cursor(), 8);
    EXPECT_EQ(store->inbox(QStringLiteral("kept")), (Json {{"v", 1}}));
    EXPECT_FALSE(store->inbox(QStringLiteral("gone")));
    EXPECT_TRUE(store->isDeleted(QStringLiteral("gone")));

    // A record delivered again does not replace the first one: the value stays 1, not 3.
    store->commitInboxPage({}, 8, 8, {}, {{QStringLiteral("kept"), Json {{"v", 3}}}});
    EXPECT_EQ(store->inbox(QStringLiteral("kept")), (Json {{"v", 1}}));

    EXPECT_EQ(raisedMessage<StateError>([&] { store->resetExpiredCursor(7, clock.now()); }), "Cursor conflict");
    EXPECT_EQ(raisedMessage<StateError>([&] { store->resetExpiredCursor(8, clock.now(), -1); }), "Cursor conflict");
    // Unlike a page commit, a reset may move the cursor backwards, here from 8 to 3, but it still
    // has to name the current position and a target that is not negative.
    store->resetExpiredCursor(8, clock.now(), 3);
    EXPECT_EQ(store->cursor(), 3);
}

TEST_F(ClipboardStoreTest, EachReceivedEventIsAppliedAutomaticallyOnce)
{
    receive(QStringLiteral("e1"));
    // Claiming tests and marks in one call: the first caller gets true and later ones false, so
    // two callers cannot both apply the same event.
    EXPECT_TRUE(store->claimAutoApply(QStringLiteral("e1")));
    EXPECT_FALSE(store->claimAutoApply(QStringLiteral("e1")));
    EXPECT_FALSE(store->claimAutoApply(QStringLiteral("unknown")));
    receive(QStringLiteral("e2"));
    // Deletes e2 before anyone has claimed it; a deleted event can no longer be claimed.
    store->commitInboxPage({QStringLiteral("e2")}, store->cursor(), store->cursor());
    EXPECT_FALSE(store->claimAutoApply(QStringLiteral("e2")));
}

TEST_F(ClipboardStoreTest, RetentionKeepsTheNewest500RecordsForSevenDays)
{
    ClipboardStore::Records records;
    // One record more than the limit. The numbers are padded to three digits so that text order
    // and number order agree, which the checks on the first and last id rely on.
    for (int i = 0; i < 501; ++i)
        records.emplace_back(QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0')), Json {{"n", i}});
    store->commitInboxPage({}, 0, 1, {}, records);
    // The commit itself already trims to 500. The cleanup that follows must not remove any more.
    EXPECT_EQ(store->inboxIds().size(), 500);
    store->cleanupExpired(clock.now());
    const QStringList ids = store->inboxIds();
    ASSERT_EQ(ids.size(), 500);
    EXPECT_EQ(ids.front(), "r500");
    EXPECT_EQ(ids.back(), "r001");
    EXPECT_FALSE(store->inbox(QStringLiteral("r000")));

    clock.advance(std::chrono::milliseconds(ClipboardStore::kInboxLifetimeMs - 1));
    store->cleanupExpired(clock.now());
    EXPECT_TRUE(store->inbox(QStringLiteral("r500")));
    // The step before stopped one millisecond short of the lifetime and kept the records. This one
    // reaches it exactly, and a record of exactly that age is expired.
    clock.advance(std::chrono::milliseconds(1));
    store->cleanupExpired(clock.now());
    EXPECT_TRUE(store->inboxIds().isEmpty());
}

TEST_F(ClipboardStoreTest, DraftsQueueUpToAHundredAndIdsAreNeverReused)
{
    for (int i = 0; i < 100; ++i)
        store->captureDraft(inOneDay(), QStringLiteral("d%1").arg(i), Json {{"n", i}});
    EXPECT_EQ(raisedMessage<StateError>([&] { store->captureDraft(inOneDay(), QStringLiteral("d100"), Json::object()); }),
              "Draft queue full");
    EXPECT_EQ(store->draft(QStringLiteral("d7")), (Json {{"payload", {{"n", 7}}}}));
    EXPECT_EQ(store->draftIds().front(), "d0");
    EXPECT_EQ(store->draftIds().size(), 100);

    // Frees a place, leaving 99 drafts, so the refusal below is about the used id and not about a
    // full queue.
    store->acknowledgeDraft(QStringLiteral("d0"));
    EXPECT_EQ(raisedMessage<StateError>([&] { store->captureDraft(inOneDay(), QStringLiteral("d0"), Json::object()); }),
              "Draft ID unavailable");
    // An id that was only ever deleted through the inbox, never drafted, is taken as well.
    store->commitInboxPage({QStringLiteral("t1")}, 0, 0);
    EXPECT_EQ(raisedMessage<StateError>([&] { store->captureDraft(inOneDay(), QStringLiteral("t1"), Json::object()); }),
              "Draft ID unavailable");
    // Takes the place d0 left. The earlier refusal of d100 did not use up its id.
    EXPECT_NO_THROW(store->captureDraft(inOneDay(), QStringLiteral("d100"), Json::object()));
}

TEST_F(ClipboardStoreTest, DraftExpiryIsTheCallersButAtMostOneDay)
{
    store->captureDraft(clock.now().addSecs(3600), QStringLiteral("hour"), Json::object());
    // Thirty days are asked for, but the draft is gone after one, as the end of the test shows.
    store->captureDraft(clock.now().addDays(30), QStringLiteral("month"), Json::object());
    clock.advance(std::chrono::seconds(3600));
    store->cleanupExpired(clock.now());
    EXPECT_EQ(store->draftIds(), QStringList {"month"});
    // Together with the first 3,600 seconds this makes 86,400, exactly one day after the capture.
    clock.advance(std::chrono::seconds(86'400 - 3600));
    store->cleanupExpired(clock.now());
    EXPECT_TRUE(store->draftIds().isEmpty());
}

TEST_F(ClipboardStoreTest, ImagesAreCachedOnlyForKnownEventsAndTrimmed)
{
    store->captureDraft(inOneDay(), QStringLiteral("draft"), Json::object());
    receive(QStringLiteral("received"));

    // An image for an id that is neither a draft nor a received event is dropped without an error,
    // and so are empty bytes for a known id.
    store->putImage(QStringLiteral("stranger"), "png");
    store->putImage(QStringLiteral("draft"), QByteArray());
    EXPECT_FALSE(store->hasImage(QStringLiteral("stranger")));
    EXPECT_FALSE(store->hasImage(QStringLiteral("draft")));
    store->putImage(QStringLiteral("draft"), "draft-image");
    EXPECT_EQ(store->image(QStringLiteral("draft")), QByteArray("draft-image"));
    EXPECT_EQ(QCoro::waitFor(store->loadImage(QStringLiteral("draft"))), QByteArray("draft-image"));
    EXPECT_EQ(QCoro::waitFor(store->loadImage(QStringLiteral("none"))), std::nullopt);

    // Unreferenced images live 86,400 seconds after they were cached.
    store->acknowledgeDraft(QStringLiteral("draft"));
    // The clock has not been advanced since the image was stored, so this is one second short of
    // the limit and the next step reaches it exactly.
    clock.advance(std::chrono::seconds(86'399));
    store->cleanupExpired(clock.now());
    EXPECT_TRUE(store->hasImage(QStringLiteral("draft")));
    clock.advance(std::chrono::seconds(1));
    store->cleanupExpired(clock.now());
    EXPECT_FALSE(store->hasImage(QStringLiteral("draft")));

    // Tombstoned events lose their image at once and never get one again.
    store->putImage(QStringLiteral("received"), "r");
    store->commitInboxPage({QStringLiteral("received")}, store->cursor(), store->cursor());
    EXPECT_FALSE(store->hasImage(QStringLiteral("received")));
    store->putImage(QStringLiteral("received"), "r");
    EXPECT_FALSE(store->hasImage(QStringLiteral("received")));
}

TEST_F(ClipboardStoreTest, ImageBytesAreBoundedAt200MiB)
{
    receive(QStringLiteral("big"));
    receive(QStringLiteral("small"));
    // Sealing and storing are separate steps. Sealing accepts one byte over the limit; it is
    // putImage that drops the result without an error.
    const auto tooLarge = QCoro::waitFor(store->sealImage(QStringLiteral("small"),
                                                           QByteArray(ClipboardStore::kMaxImageBytes + 1, 'x')));
    store->putImage(tooLarge);
    EXPECT_FALSE(store->hasImage(QStringLiteral("small")));

    store->putImage(QCoro::waitFor(store->sealImage(QStringLiteral("big"), QByteArray(ClipboardStore::kMaxImageBytes, 'b'))));
    EXPECT_TRUE(store->hasImage(QStringLiteral("big")));
    // The limit applies to the sum of all images. One more byte on top of the full 200 MiB pushes
    // out the image stored earlier and keeps the new one.
    store->putImage(QCoro::waitFor(store->sealImage(QStringLiteral("small"), "s")));
    EXPECT_FALSE(store->hasImage(QStringLiteral("big")));
    EXPECT_EQ(store->image(QStringLiteral("small")), QByteArray("s"));
}

TEST_F(ClipboardStoreTest, DiscardAndPurgeKeepWhatOutlivesContent)
{
    store->captureDraft(inOneDay(), QStringLiteral("d"), Json::object());
    store->putImage(QStringLiteral("d"), "draft image");
    receive(QStringLiteral("r"));
    store->putImage(QStringLiteral("r"), "received image");
    store->writeState(QStringLiteral("wire/d"), Json::object());
    // Two state rows named after the same draft: discarding the drafts removes the "wire/" row but
    // leaves the "owned/" row, which goes only with the purge.
    store->writeState(QStringLiteral("owned/d"), Json::object());
    store->writeState(QStringLiteral("v2/watermarks"), Json {{"generation", 2}});
    store->commitInboxPage({QStringLiteral("t")}, store->cursor(), 9);

    store->discardDrafts();
    EXPECT_TRUE(store->draftIds().isEmpty());
    EXPECT_FALSE(store->hasImage(QStringLiteral("d")));
    EXPECT_TRUE(store->hasImage(QStringLiteral("r")));
    EXPECT_FALSE(store->readState(QStringLiteral("wire/d")));
    EXPECT_TRUE(store->readState(QStringLiteral("owned/d")));
    EXPECT_EQ(raisedMessage<StateError>([&] { store->captureDraft(inOneDay(), QStringLiteral("d"), Json::object()); }),
              "Draft ID unavailable");

    // One transaction around the loop commits 1500 rows at once instead of one by one.
    store->transaction([&] {
        for (int i = 0; i < 1500; ++i) // more than one page of keys
            store->writeState(QStringLiteral("v2/ck/k%1").arg(i), Json::object());
    });
    // A key listing returns at most 1000 ids, so a purge that read a single page would leave 500
    // of these rows behind.
    store->purgeContent();
    EXPECT_TRUE(store->inboxIds().isEmpty());
    EXPECT_FALSE(store->hasImage(QStringLiteral("r")));
    EXPECT_TRUE(store->stateIds(QStringLiteral("v2/ck/"), 1000).isEmpty());
    EXPECT_FALSE(store->readState(QStringLiteral("owned/d")));
    // The position, the deletions and the watermarks have to outlive the content; without them a
    // later sync could bring back events that were already handled or deleted.
    EXPECT_EQ(store->cursor(), 9);
    EXPECT_TRUE(store->isDeleted(QStringLiteral("t")));
    EXPECT_EQ(store->readState(QStringLiteral("v2/watermarks")), (Json {{"generation", 2}}));
}
