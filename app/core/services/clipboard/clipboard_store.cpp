/*
 * Keeps a scope's clipboard records in one SQLite file, with record and image contents encrypted
 * and ids, times and sizes in plain columns. JSON records pass through write and seal on the way
 * in, and through read and unseal on the way out; images use the same format but can be processed
 * on a worker thread. Changes that span several rows run in transactions that may nest, with
 * follow-up actions held back until the outermost commit. open must accept the key marker before a
 * store is handed out, and close gives up the key, after which sealing and unsealing throw.
 */
#include "app/core/services/clipboard/clipboard_store.h"

#include "app/core/config/protocol_labels.h"
#include "app/core/services/clipboard/clipboard_crypto_service.h"
#include "app/core/services/clipboard/clipboard_errors.h"
#include "app/core/utils/argument_error.h"
#include "app/core/utils/clock.h"
#include "app/core/utils/guarded_bytes.h"
#include "app/core/utils/secret_bytes.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <memory>

namespace tavlimo::clipboard {

namespace {

constexpr qsizetype kNonceLength = ClipboardCryptoService::kNonceLength;
// A sealed value is the nonce followed by the encrypt() output, so one for an empty plaintext is
// already this long. Anything shorter is damaged.
constexpr qsizetype kMinValueLength = kNonceLength + ClipboardCryptoService::kTagLength;

// These run on each open, so they must leave existing tables alone. Tables with a TEXT key also
// have SQLite's implicit rowid, which later queries use as insertion order. The tables tombstones,
// outbox_ids and apply_claims hold bare ids that outlive the records they refer to.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS state (id TEXT PRIMARY KEY, value BLOB NOT NULL)",
    "CREATE TABLE IF NOT EXISTS inbox (id TEXT PRIMARY KEY, value BLOB NOT NULL, expires INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS outbox (id TEXT PRIMARY KEY, value BLOB NOT NULL, expires INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tombstones (id TEXT PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS outbox_ids (id TEXT PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS quarantine (position INTEGER PRIMARY KEY, reason TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS apply_claims (id TEXT PRIMARY KEY)",
    "CREATE TABLE IF NOT EXISTS images (id TEXT PRIMARY KEY, value BLOB NOT NULL, size INTEGER NOT NULL, "
    "created INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS mailbox (singleton INTEGER PRIMARY KEY CHECK(singleton=1), cursor INTEGER NOT NULL)",
};

// What purging a scope's content removes from the state records, in this order; the watermarks
// and the engine's other records stay.
const QString kPurgedPrefixes[] = {
    QStringLiteral("wire/"),   QStringLiteral("owned/"), QStringLiteral("ui-record/"),
    QStringLiteral("pending-delete/"), QStringLiteral("v2/ck/"), QStringLiteral("v2/devices"),
};

[[noreturn]] void corrupt() { throw StateError(QStringLiteral("Corrupt clipboard store")); }

// A closed store has given its key back: work that was still on its way (an image download that
// outlived its scope) fails instead of reaching for it.
void requireKey(const std::unique_ptr<GuardedBytes>& key)
{
    if (!key)
        throw StateError(QStringLiteral("Clipboard store closed"));
}

// Large images are sealed and opened off the event loop. Plain functions with arguments: capturing
// lambdas handed to a worker from a coroutine corrupt their captures under g++ 12.
QByteArray sealInWorker(const ClipboardCryptoService* crypto, std::shared_ptr<GuardedBytes> key,
                        QByteArray associatedData, QByteArray plaintext)
{
    // Each sealing draws a new nonce, because one key serves all values in the store. It is stored
    // in front of the ciphertext, where unsealInWorker finds it.
    const QByteArray nonce = crypto->random(kNonceLength);
    return nonce + crypto->encrypt(plaintext, *key, nonce, associatedData);
}

QByteArray unsealInWorker(const ClipboardCryptoService* crypto, std::shared_ptr<GuardedBytes> key,
                          QByteArray associatedData, QByteArray value)
{
    const QByteArrayView sealed(value);
    return crypto->decrypt(sealed.sliced(kNonceLength), *key, sealed.first(kNonceLength), associatedData);
}

} // namespace

ClipboardStore::ClipboardStore(SqliteDatabase database, std::unique_ptr<GuardedBytes> key,
                               const ClipboardCryptoService& crypto, const Clock& clock)
    : database_(std::move(database))
    , key_(std::move(key))
    , crypto_(crypto)
    , clock_(clock)
{
}

// This also runs after an explicit close(), as in ClipboardScopeFiles::purge, so the steps in
// close() must tolerate being repeated.
ClipboardStore::~ClipboardStore() { close(); }

std::unique_ptr<ClipboardStore> ClipboardStore::open(const QString& instanceId, QByteArrayView storageKey,
                                                     const QString& path, const ClipboardCryptoService& crypto,
                                                     const Clock& clock)
{
    if (storageKey.size() != ClipboardCryptoService::kKeyLength)
        throw ArgumentError(QStringLiteral("storageKey"), QStringLiteral("Invalid storage key length"),
                            QStringLiteral("%1 bytes").arg(storageKey.size()));
    // Checked before the database is opened, because opening creates a missing file and every
    // store would then look old. An in-memory database always counts as new.
    const bool existed = path != u":memory:" && QFileInfo::exists(path);
    SqliteDatabase database = SqliteDatabase::open(path);
    // WAL with synchronous FULL syncs the log at each commit, so a committed cursor or draft
    // survives a power loss. secure_delete overwrites deleted content with zeros, and busy_timeout
    // waits up to 5000 ms for another connection's lock before failing.
    database.execute("PRAGMA journal_mode = WAL");
    database.execute("PRAGMA synchronous = FULL");
    database.execute("PRAGMA secure_delete = ON");
    database.execute("PRAGMA busy_timeout = 5000");
    for (const char* statement : kSchema)
        database.execute(statement);
    // Seeds the single cursor row with 0 in a new store; on later opens the insert is ignored and
    // the saved cursor stays.
    database.execute("INSERT OR IGNORE INTO mailbox VALUES (1,0)");

    // The store takes its own copy, so the caller may dispose of the identity's key while the
    // store is open.
    auto key = GuardedBytes::copyOf(storageKey.data(), static_cast<std::size_t>(storageKey.size()));
    std::unique_ptr<ClipboardStore> store(new ClipboardStore(std::move(database), std::move(key), crypto, clock));
    // On failure the store's destructor closes the connection and releases the key copy.
    store->transaction([&] { store->checkMarker(instanceId, existed); });
    return store;
}

// Ties the file to one key and one instance. Reading the marker already tests the key, since a
// value sealed under another key fails to decrypt. A new file gets its marker here; an existing
// file without one is refused rather than adopted, as nothing shows which key its rows belong to.
void ClipboardStore::checkMarker(const QString& instanceId, bool existed)
{
    const std::optional<Json> marker = readState(kMarkerKey);
    if (!marker) {
        if (existed)
            throw StateError(QStringLiteral("Existing clipboard store has no key marker"));
        writeState(kMarkerKey, Json {{"version", 1}, {"instance", instanceId.toStdString()}});
        return;
    }
    const auto version = json::integerField(*marker, "version");
    const auto instance = json::stringField(*marker, "instance");
    // A missing version field also compares unequal to 1 and is refused.
    if (version != 1 || instance != instanceId)
        throw StateError(QStringLiteral("Unsupported clipboard store"));
}

// Image work already handed to a worker holds its own key copy and can still finish after this;
// new work is stopped by requireKey.
void ClipboardStore::close()
{
    database_.close();
    key_.reset();
}

// The name goes into SQL text, where identifiers cannot be bound as parameters, and into the
// associated data. Changing a name would therefore make the values already stored under it
// undecryptable.
const char* ClipboardStore::nameOf(Table table)
{
    switch (table) {
    case Table::State: return "state";
    case Table::Inbox: return "inbox";
    case Table::Outbox: return "outbox";
    case Table::Images: return "images";
    }
    return "";
}

// Binds a sealed value to its place. For id "e1" in the inbox this is the store label followed by
// "inbox/e1", so a value copied to another row or table fails authentication.
QByteArray ClipboardStore::associatedData(Table table, const QString& id) const
{
    return QByteArray(labels::kClipboardStore) + nameOf(table) + '/' + id.toUtf8();
}

QByteArray ClipboardStore::seal(Table table, const QString& id, QByteArrayView plaintext) const
{
    requireKey(key_);
    const QByteArray nonce = crypto_.random(kNonceLength);
    return nonce + crypto_.encrypt(plaintext, *key_, nonce, associatedData(table, id));
}

QByteArray ClipboardStore::unseal(Table table, const QString& id, const QByteArray& value) const
{
    requireKey(key_);
    // Must come before the split below, since sliced() and first() require the nonce bytes to be
    // there.
    if (value.size() < kMinValueLength)
        corrupt();
    const QByteArrayView sealed(value);
    return crypto_.decrypt(sealed.sliced(kNonceLength), *key_, sealed.first(kNonceLength), associatedData(table, id));
}

// nullopt means that there is no such row. A row that is too short, fails to decrypt or does not
// hold a JSON object throws, so callers can't mistake damage for absence.
std::optional<Json> ClipboardStore::read(Table table, const QString& id) const
{
    auto select = database_.prepare(QStringLiteral("SELECT value FROM %1 WHERE id = ?").arg(QLatin1String(nameOf(table))));
    select.bind(1, id);
    if (!select.step())
        return std::nullopt;
    QByteArray plaintext = unseal(table, id, select.blob(0));
    // Wipes the decrypted text on each way out, including the throw for a value that is not an
    // object.
    const auto wipe = qScopeGuard([&] { wipeBytes(plaintext); });
    std::optional<Json> value = json::parse(plaintext);
    if (!value || !value->is_object())
        corrupt();
    return value;
}

// Stores or replaces one JSON record. The expiry matters only for inbox and outbox; state records
// have no such column. Images do not come through here, because their table also requires a size
// and a creation time.
void ClipboardStore::write(Table table, const QString& id, const Json& object, std::optional<QDateTime> expiry)
{
    QByteArray plaintext = json::dumpUtf8(object);
    const auto wipe = qScopeGuard([&] { wipeBytes(plaintext); });
    const QByteArray value = seal(table, id, plaintext);
    const QString name = QLatin1String(nameOf(table));
    if (table == Table::Inbox || table == Table::Outbox) {
        const qint64 cap = clock_.nowMs() + (table == Table::Inbox ? kInboxLifetimeMs : kDraftLifetimeMs);
        // An expiry can shorten the lifetime but not extend it. With a cap of 5000, an expiry of
        // 3000 stores 3000, while 9000 or no expiry stores 5000. A time already past is stored as
        // it is, and the next cleanup removes the row.
        const qint64 expires = expiry && expiry->toMSecsSinceEpoch() < cap ? expiry->toMSecsSinceEpoch() : cap;
        database_.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (id,value,expires) VALUES (?,?,?)").arg(name))
            .bind(1, id)
            .bind(2, value)
            .bind(3, expires)
            .run();
    } else {
        database_.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (id,value) VALUES (?,?)").arg(name))
            .bind(1, id)
            .bind(2, value)
            .run();
    }
}

// Reads all ids before returning, so callers can change the table without a select still running
// over it.
QStringList ClipboardStore::idsOf(SqliteStatement& select)
{
    QStringList ids;
    while (select.step())
        ids.append(select.text(0));
    return ids;
}

// Returns the value still encrypted, which lets loadImage leave the decryption to a worker.
std::optional<QByteArray> ClipboardStore::sealedImage(const QString& eventId) const
{
    auto select = database_.prepare("SELECT value FROM images WHERE id = ?");
    select.bind(1, eventId);
    if (!select.step())
        return std::nullopt;
    QByteArray value = select.blob(0);
    if (value.size() < kMinValueLength)
        corrupt();
    return value;
}

// The SQL must have exactly one placeholder, which receives the id.
bool ClipboardStore::exists(const char* sql, const QString& id) const
{
    auto select = database_.prepare(sql);
    select.bind(1, id);
    return select.step();
}

// Opens the outermost transaction at level 0 and savepoints below it, and returns the level that
// commit or rollback must be given. BEGIN IMMEDIATE takes the write lock at once, so waiting for
// another writer happens here and not halfway through the changes. Depth and the list of pending
// actions grow together, and only once SQLite has accepted the statement.
int ClipboardStore::beginTransaction()
{
    const int level = depth_;
    database_.execute(level > 0 ? QStringLiteral("SAVEPOINT clipboard_sp_%1").arg(level).toUtf8().constData()
                                : "BEGIN IMMEDIATE");
    ++depth_;
    pendingCommits_.emplace_back();
    return level;
}

void ClipboardStore::commitTransaction(int level)
{
    database_.execute(level > 0 ? QStringLiteral("RELEASE SAVEPOINT clipboard_sp_%1").arg(level).toUtf8().constData()
                                : "COMMIT");
    // Depth changes only after the SQL succeeded, so a failed commit can still be rolled back at
    // the same level.
    depth_ = level;
    std::vector<std::function<void()>> actions = std::move(pendingCommits_.back());
    pendingCommits_.pop_back();
    if (level > 0) {
        // An inner commit is not final, as the outer transaction can still roll back. Its actions
        // move to the parent: one queued at level 1 waits in the level 0 list until COMMIT.
        auto& parent = pendingCommits_.back();
        parent.insert(parent.end(), std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
        return;
    }
    // By now depth is 0 and the list is gone, so an action may start a transaction of its own, and
    // an afterCommit call made from it runs directly.
    for (auto& action : actions)
        action();
}

void ClipboardStore::rollbackTransaction(int level) noexcept
{
    // A failed rollback must not hide the failure that caused it; the connection then holds
    // whatever SQLite kept, and the caller sees the original error.
    try {
        if (level > 0) {
            const QByteArray name = QByteArray::number(level);
            database_.execute(("ROLLBACK TO SAVEPOINT clipboard_sp_" + name).constData());
            // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE takes it off
            // the stack, so the name can be used again at this level.
            database_.execute(("RELEASE SAVEPOINT clipboard_sp_" + name).constData());
        } else {
            database_.execute("ROLLBACK");
        }
    } catch (...) {
    }
    depth_ = level;
    // Drops the actions of the level rolled back and keeps those of its parents: at level 1, one
    // list remains.
    pendingCommits_.resize(static_cast<std::size_t>(level));
}

// Outside a transaction the action runs at once. Inside one it joins the innermost level and is
// lost if that level rolls back, so it can announce only what was really stored.
void ClipboardStore::afterCommit(std::function<void()> action)
{
    if (pendingCommits_.empty())
        action();
    else
        pendingCommits_.back().push_back(std::move(action));
}

// --- State records --------------------------------------------------------------------------

std::optional<Json> ClipboardStore::readState(const QString& key) const { return read(Table::State, key); }

void ClipboardStore::writeState(const QString& key, const Json& object) { write(Table::State, key, object); }

void ClipboardStore::removeState(const QString& key)
{
    // Without the marker the next open would refuse the file. The check also covers
    // removeStatePrefix, which throws if its prefix matches the marker key.
    if (key == kMarkerKey)
        throw ArgumentError(QStringLiteral("key"), QStringLiteral("Reserved store state"), key);
    database_.prepare("DELETE FROM state WHERE id = ?").bind(1, key).run();
}

QStringList ClipboardStore::stateIds(const QString& prefix, int limit, const QString& after) const
{
    if (limit < 1 || limit > kMaxPage)
        throw ArgumentError(QStringLiteral("limit"), QStringLiteral("Invalid state page size"), QString::number(limit));
    // Comparing with substr instead of LIKE keeps % and _ in a prefix literal and the match
    // case-sensitive. The next page starts after the last id of the one before, so rows deleted in
    // between do not shift it.
    auto select = database_.prepare("SELECT id FROM state WHERE substr(id,1,?)=? AND id>? ORDER BY id LIMIT ?");
    // SQLite's substr counts code points while QString counts UTF-16 units, hence toUcs4(): a
    // character outside the basic plane is 1 here but 2 in size().
    select.bind(1, static_cast<qint64>(prefix.toUcs4().size())).bind(2, prefix).bind(3, after).bind(4, qint64(limit));
    return idsOf(select);
}

// Counts up from 1 for each name: with no record it stores and returns 1, with 7 stored it returns
// 8. Read and write share a transaction, so two callers can't get the same number; if an outer
// transaction rolls back, the number is given out again.
qint64 ClipboardStore::nextSequence(const QString& name)
{
    return transaction([&] {
        const QString key = QStringLiteral("sequence/") + name;
        const std::optional<Json> record = readState(key);
        const qint64 next = (record ? json::integerField(*record, "value").value_or(0) : 0) + 1;
        writeState(key, Json {{"value", next}});
        return next;
    });
}

void ClipboardStore::removeStatePrefix(const QString& prefix)
{
    // Asks for the first page each time, because the page before has been deleted. With kMaxPage +
    // 1 matches the pages hold kMaxPage ids, then 1, then none, which ends the loop. There is no
    // transaction here; callers that need all or nothing wrap the call.
    for (QStringList page = stateIds(prefix, kMaxPage); !page.isEmpty(); page = stateIds(prefix, kMaxPage))
        for (const QString& key : page)
            removeState(key);
}

// --- Received records and cursor ------------------------------------------------------------

std::optional<Json> ClipboardStore::inbox(const QString& eventId) const { return read(Table::Inbox, eventId); }

QStringList ClipboardStore::inboxIds() const
{
    // Newest first, with the same limit of 500 that cleanupExpired enforces on the table.
    auto select = database_.prepare("SELECT id FROM inbox ORDER BY rowid DESC LIMIT 500");
    return idsOf(select);
}

bool ClipboardStore::isDeleted(const QString& eventId) const
{
    return exists("SELECT 1 FROM tombstones WHERE id = ?", eventId);
}

qint64 ClipboardStore::cursor() const
{
    auto select = database_.prepare("SELECT cursor FROM mailbox WHERE singleton=1");
    return select.step() ? select.integer(0) : 0;
}

void ClipboardStore::commitInboxPage(const QSet<QString>& tombstones, qint64 fromCursor, qint64 toCursor,
                                     const std::map<qint64, QString>& quarantined, const Records& records)
{
    transaction([&] {
        // The page must continue exactly where the stored cursor stands. With a cursor of 40, a
        // page from 40 to 45 is accepted; offering it again fails because the cursor is then 45.
        if (cursor() != fromCursor || toCursor < fromCursor)
            throw StateError(QStringLiteral("Cursor conflict"));
        for (const auto& [position, reason] : quarantined) {
            // Positions must lie in the range the page covers: from 40 to 45, 41 through 45 pass,
            // while 40 and 46 throw and undo the whole page.
            if (position <= fromCursor || position > toCursor)
                throw ArgumentError(QStringLiteral("quarantined"), QStringLiteral("Invalid quarantine position"),
                                    QString::number(position));
            database_.prepare("INSERT OR REPLACE INTO quarantine VALUES (?,?)").bind(1, position).bind(2, reason).run();
        }
        // Deletions come before the records, so a record deleted within its own page is skipped
        // below. The tombstone stays and keeps that id out of later pages too.
        for (const QString& id : tombstones) {
            database_.prepare("INSERT OR IGNORE INTO tombstones VALUES (?)").bind(1, id).run();
            for (const char* sql : {"DELETE FROM inbox WHERE id = ?", "DELETE FROM outbox WHERE id = ?",
                                    "DELETE FROM images WHERE id = ?"})
                database_.prepare(sql).bind(1, id).run();
        }
        for (const auto& [id, record] : records) {
            // The first stored copy wins: a record delivered again neither replaces it nor renews
            // its expiry.
            if (isDeleted(id) || inbox(id))
                continue;
            write(Table::Inbox, id, record);
        }
        // The cursor moves in the same transaction as the records, so a failure can't skip a page
        // or leave it half stored.
        database_.prepare("UPDATE mailbox SET cursor=? WHERE singleton=1").bind(1, toCursor).run();
    });
}

void ClipboardStore::resetExpiredCursor(qint64 expectedCursor, const QDateTime& now, qint64 restartCursor)
{
    transaction([&] {
        // Unlike a page commit, this may move the cursor backwards. Inbox rows that are still
        // valid stay, and commitInboxPage skips them when they arrive again.
        if (cursor() != expectedCursor || restartCursor < 0)
            throw StateError(QStringLiteral("Cursor conflict"));
        cleanupExpired(now);
        database_.prepare("UPDATE mailbox SET cursor=? WHERE singleton=1").bind(1, restartCursor).run();
    });
}

bool ClipboardStore::claimAutoApply(const QString& eventId)
{
    return transaction([&] {
        if (isDeleted(eventId) || !inbox(eventId))
            return false;
        // Claims are kept when the inbox row goes, so an event that returns later is not applied a
        // second time.
        database_.prepare("INSERT OR IGNORE INTO apply_claims VALUES (?)").bind(1, eventId).run();
        // An ignored insert changes 0 rows and a new claim 1, so only the first caller gets true.
        // This must directly follow the insert, as changes() reports the latest statement.
        return database_.changes() == 1;
    });
}

// --- Drafts ---------------------------------------------------------------------------------

void ClipboardStore::captureDraft(const QDateTime& expiry, const QString& eventId, const Json& payload)
{
    transaction([&] {
        // An id in outbox_ids stays taken after its draft was sent, discarded or expired, so an
        // event id is never used for two drafts.
        if (isDeleted(eventId) || exists("SELECT 1 FROM outbox_ids WHERE id = ?", eventId))
            throw StateError(QStringLiteral("Draft ID unavailable"));
        // Runs before the count so that expired drafts don't take up places in the queue.
        cleanupExpired(clock_.now());
        auto count = database_.prepare("SELECT COUNT(*) FROM outbox");
        if (count.step() && count.integer(0) >= kMaxDrafts)
            throw StateError(QStringLiteral("Draft queue full"));
        // Shares the transaction with the draft itself; if sealing or writing fails, the id
        // becomes free again.
        database_.prepare("INSERT INTO outbox_ids VALUES (?)").bind(1, eventId).run();
        // The wrapper makes the stored root an object, which read() insists on, whatever JSON type
        // the payload has.
        write(Table::Outbox, eventId, Json {{"payload", payload}}, expiry);
    });
}

std::optional<Json> ClipboardStore::draft(const QString& eventId) const { return read(Table::Outbox, eventId); }

QStringList ClipboardStore::draftIds() const
{
    auto select = database_.prepare("SELECT id FROM outbox ORDER BY rowid");
    return idsOf(select);
}

// Only the draft row goes. Its id stays reserved, and an image that no inbox row shares is left
// for trimImages.
void ClipboardStore::acknowledgeDraft(const QString& eventId)
{
    database_.prepare("DELETE FROM outbox WHERE id = ?").bind(1, eventId).run();
}

void ClipboardStore::discardDrafts()
{
    transaction([&] {
        database_.execute("DELETE FROM outbox");
        // Removes images that only drafts used at once, without the waiting time trimImages
        // grants.
        database_.execute("DELETE FROM images WHERE id NOT IN (SELECT id FROM inbox)");
        removeStatePrefix(QStringLiteral("wire/"));
    });
}

// --- Images ---------------------------------------------------------------------------------

QCoro::Task<ClipboardSealedImage> ClipboardStore::sealImage(QString eventId, QByteArray bytes) const
{
    ClipboardSealedImage sealed {eventId, {}, bytes.size()};
    // An empty or oversized image comes back with an empty value, which putImage takes as nothing
    // to store.
    if (bytes.isEmpty() || bytes.size() > kMaxImageBytes)
        co_return sealed;
    requireKey(key_);
    // The worker gets a key copy of its own: guarded memory is opened and closed around each use,
    // which two threads must not do to one buffer at once.
    std::shared_ptr<GuardedBytes> key = key_->read([&](const unsigned char* keyBytes) {
        return std::shared_ptr<GuardedBytes>(GuardedBytes::copyOf(keyBytes, key_->size()));
    });
    QFuture<QByteArray> work =
        QtConcurrent::run(&sealInWorker, &crypto_, std::move(key), associatedData(Table::Images, eventId), bytes);
    // After this await only locals of the coroutine are used, so the store may be closed
    // meanwhile. The crypto service, passed by pointer, must live until the worker is done.
    sealed.value = co_await work;
    co_return sealed;
}

void ClipboardStore::putImage(const ClipboardSealedImage& image)
{
    transaction([&] {
        // Checked again here because sealing may have taken a while, and the event can have been
        // deleted since.
        if (image.value.isEmpty() || image.size < 1 || image.size > kMaxImageBytes || isDeleted(image.eventId))
            return;
        // An image is kept only for an existing record or draft, so that row has to be written
        // first.
        if (!exists("SELECT 1 FROM inbox WHERE id = ?", image.eventId)
            && !exists("SELECT 1 FROM outbox WHERE id = ?", image.eventId))
            return;
        const QDateTime now = clock_.now();
        // Replacing gives the row a new rowid, which makes the image the newest in the eviction
        // order of trimImages.
        database_.prepare("INSERT OR REPLACE INTO images (id,value,size,created) VALUES (?,?,?,?)")
            .bind(1, image.eventId)
            .bind(2, image.value)
            .bind(3, image.size)
            .bind(4, now.toMSecsSinceEpoch())
            .run();
        trimImages(now);
    });
}

void ClipboardStore::putImage(const QString& eventId, QByteArrayView bytes)
{
    ClipboardSealedImage sealed {eventId, {}, bytes.size()};
    if (!bytes.isEmpty() && bytes.size() <= kMaxImageBytes)
        sealed.value = seal(Table::Images, eventId, bytes);
    putImage(sealed);
}

std::optional<QByteArray> ClipboardStore::image(const QString& eventId) const
{
    const std::optional<QByteArray> value = sealedImage(eventId);
    if (!value)
        return std::nullopt;
    return unseal(Table::Images, eventId, *value);
}

QCoro::Task<std::optional<QByteArray>> ClipboardStore::loadImage(QString eventId) const
{
    // The database is read here on the calling thread; the worker gets only the sealed bytes and
    // never touches the connection.
    std::optional<QByteArray> value = sealedImage(eventId);
    if (!value)
        co_return std::nullopt;
    requireKey(key_);
    std::shared_ptr<GuardedBytes> key = key_->read([&](const unsigned char* keyBytes) {
        return std::shared_ptr<GuardedBytes>(GuardedBytes::copyOf(keyBytes, key_->size()));
    });
    // A failed authentication is raised in the worker and rethrown here by the future.
    QFuture<QByteArray> work =
        QtConcurrent::run(&unsealInWorker, &crypto_, std::move(key), associatedData(Table::Images, eventId), *value);
    QByteArray plaintext = co_await work;
    co_return plaintext;
}

bool ClipboardStore::hasImage(const QString& eventId) const
{
    return exists("SELECT 1 FROM images WHERE id = ?", eventId);
}

// Works in two passes: first images that no record or draft refers to and that are old enough,
// then the oldest of the rest, referenced or not, until the total fits. The limit equals that for
// a single image, so one just stored survives as the newest row even at full size.
void ClipboardStore::trimImages(const QDateTime& now)
{
    database_
        .prepare("DELETE FROM images WHERE id NOT IN (SELECT id FROM inbox) AND id NOT IN (SELECT id FROM outbox) "
                 "AND created <= ?")
        .bind(1, now.toMSecsSinceEpoch() - kUnreferencedImageLifetimeMs)
        .run();
    auto total = database_.prepare("SELECT COALESCE(SUM(size),0) FROM images");
    qint64 sum = total.step() ? total.integer(0) : 0;
    if (sum <= kMaxImageBytes)
        return;
    auto oldest = database_.prepare("SELECT id, size FROM images ORDER BY rowid");
    QStringList victims;
    // With a limit of 100 and sizes 30, 50 and 40 from oldest to newest, the sum is 120; dropping
    // the 30 leaves 90 and the loop stops. Ids are collected first so that no row is deleted while
    // the select is still stepping.
    while (sum > kMaxImageBytes && oldest.step()) {
        victims.append(oldest.text(0));
        sum -= oldest.integer(1);
    }
    for (const QString& id : victims)
        database_.prepare("DELETE FROM images WHERE id = ?").bind(1, id).run();
}

// --- Retention ------------------------------------------------------------------------------

void ClipboardStore::cleanupExpired(const QDateTime& now)
{
    transaction([&] {
        const qint64 nowMs = now.toMSecsSinceEpoch();
        database_.prepare("DELETE FROM inbox WHERE expires <= ?").bind(1, nowMs).run();
        // LIMIT -1 means no upper bound, so OFFSET 500 selects everything beyond the newest 500:
        // of 503 rows, the 3 oldest go.
        database_.execute("DELETE FROM inbox WHERE rowid IN (SELECT rowid FROM inbox ORDER BY rowid DESC LIMIT -1 "
                          "OFFSET 500)");
        database_.prepare("DELETE FROM outbox WHERE expires <= ?").bind(1, nowMs).run();
        // Comes last so that images whose record or draft was just removed count as unreferenced.
        trimImages(now);
    });
}

// Tombstones, used draft ids, apply claims, quarantine and the cursor stay, so purged events are
// neither fetched again from the start nor applied twice. The prefix "v2/devices" has no trailing
// slash and so covers that key itself as well as longer ones.
void ClipboardStore::purgeContent()
{
    transaction([&] {
        database_.execute("DELETE FROM inbox");
        database_.execute("DELETE FROM outbox");
        database_.execute("DELETE FROM images");
        for (const QString& prefix : kPurgedPrefixes)
            removeStatePrefix(prefix);
    });
}

} // namespace tavlimo::clipboard
