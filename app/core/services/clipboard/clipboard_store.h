#pragma once

#include "app/core/utils/json.h"
#include "app/core/utils/sqlite_database.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavlimo {
class Clock;
class GuardedBytes;
} // namespace tavlimo

namespace tavlimo::clipboard {

class ClipboardCryptoService;

// An image sealed for one store row, ready to be written inside a transaction. Sealing a large
// image is the expensive part, so it happens off the event loop (ClipboardStore::sealImage).
struct ClipboardSealedImage {
    QString eventId;
    QByteArray value;   // nonce + ciphertext; empty when the image is not to be cached
    qint64 size = 0;    // plaintext bytes
};

// Everything clipboard sync keeps on disk for one scope, in one SQLite file whose every value is
// sealed (XChaCha20-Poly1305) under the scope's store key, with associated data naming its table
// and row so no value can be moved elsewhere. The file shows only ids, sizes and times.
// Synchronous and single-threaded: used from the event loop only.
class ClipboardStore {
public:
    static constexpr int kMaxInboxRecords = 500;
    static constexpr int kMaxDrafts = 100;
    static constexpr qint64 kMaxImageBytes = 209'715'200;
    static constexpr qint64 kInboxLifetimeMs = 7LL * 86'400'000;
    static constexpr qint64 kDraftLifetimeMs = 86'400'000;
    static constexpr qint64 kUnreferencedImageLifetimeMs = 86'400'000;
    static constexpr int kMaxPage = 1000;
    static inline const QString kMarkerKey = QStringLiteral("_storage_key_check");

    // A received record per event id, in page order (their order is the inbox's insertion order).
    using Records = std::vector<std::pair<QString, Json>>;

    // Raises ArgumentError "Invalid storage key length", StateError "Existing clipboard store has
    // no key marker" or "Unsupported clipboard store", the CryptoError of a wrong key, or SqliteError.
    static std::unique_ptr<ClipboardStore> open(const QString& instanceId, QByteArrayView storageKey,
                                                const QString& path, const ClipboardCryptoService& crypto,
                                                const Clock& clock);
    ~ClipboardStore();
    ClipboardStore(const ClipboardStore&) = delete;
    ClipboardStore& operator=(const ClipboardStore&) = delete;

    // Closes the connection and releases the store key; the store is not used afterwards.
    void close();

    // Runs `body` atomically. Nested calls become savepoints of the outer transaction, so a
    // failing inner body rolls back only its own writes.
    template <typename Body> auto transaction(Body&& body) -> std::invoke_result_t<Body&>;
    // Runs `action` once the outermost transaction around this call has committed, and never if
    // the level it was registered in rolls back: for state kept in memory beside the file, which
    // must not move ahead of what the file holds. Outside a transaction it runs at once.
    void afterCommit(std::function<void()> action);

    // State records: JSON objects under text keys.
    std::optional<Json> readState(const QString& key) const;
    void writeState(const QString& key, const Json& object);
    void removeState(const QString& key);
    // Keys that start with `prefix` and sort after `after`, ascending, at most `limit` (1..1000).
    QStringList stateIds(const QString& prefix, int limit, const QString& after = {}) const;
    // 1, 2, 3 … per name, kept under "sequence/" + name.
    qint64 nextSequence(const QString& name);

    // Received records and the inbox cursor.
    std::optional<Json> inbox(const QString& eventId) const;
    QStringList inboxIds() const;
    bool isDeleted(const QString& eventId) const;
    qint64 cursor() const;
    void commitInboxPage(const QSet<QString>& tombstones, qint64 fromCursor, qint64 toCursor,
                         const std::map<qint64, QString>& quarantined = {}, const Records& records = {});
    void resetExpiredCursor(qint64 expectedCursor, const QDateTime& now, qint64 restartCursor = 0);
    bool claimAutoApply(const QString& eventId);

    // Outgoing drafts.
    void captureDraft(const QDateTime& expiry, const QString& eventId, const Json& payload);
    std::optional<Json> draft(const QString& eventId) const;
    QStringList draftIds() const;
    void acknowledgeDraft(const QString& eventId);
    void discardDrafts();

    // Cached images of received records and drafts.
    QCoro::Task<ClipboardSealedImage> sealImage(QString eventId, QByteArray bytes) const;
    void putImage(const ClipboardSealedImage& image);
    void putImage(const QString& eventId, QByteArrayView bytes);
    std::optional<QByteArray> image(const QString& eventId) const;
    // The same, decrypting off the event loop.
    QCoro::Task<std::optional<QByteArray>> loadImage(QString eventId) const;
    bool hasImage(const QString& eventId) const;

    // Retention.
    void cleanupExpired(const QDateTime& now);
    void purgeContent();

private:
    enum class Table { State, Inbox, Outbox, Images };

    ClipboardStore(SqliteDatabase database, std::unique_ptr<GuardedBytes> key, const ClipboardCryptoService& crypto,
                   const Clock& clock);

    static const char* nameOf(Table table);
    QByteArray associatedData(Table table, const QString& id) const;
    QByteArray seal(Table table, const QString& id, QByteArrayView plaintext) const;
    QByteArray unseal(Table table, const QString& id, const QByteArray& value) const;
    std::optional<Json> read(Table table, const QString& id) const;
    void write(Table table, const QString& id, const Json& object, std::optional<QDateTime> expiry = std::nullopt);
    bool exists(const char* sql, const QString& id) const;
    static QStringList idsOf(SqliteStatement& select);
    // The sealed value of an image row; raises "Corrupt clipboard store" for one too short to hold anything.
    std::optional<QByteArray> sealedImage(const QString& eventId) const;
    void removeStatePrefix(const QString& prefix);
    void trimImages(const QDateTime& now);
    void checkMarker(const QString& instanceId, bool existed);

    int beginTransaction();
    void commitTransaction(int level);
    void rollbackTransaction(int level) noexcept;

    mutable SqliteDatabase database_;
    std::unique_ptr<GuardedBytes> key_;
    const ClipboardCryptoService& crypto_;
    const Clock& clock_;
    int depth_ = 0;
    // One list per open level: the actions that wait for the outermost commit.
    std::vector<std::vector<std::function<void()>>> pendingCommits_;
};

template <typename Body> auto ClipboardStore::transaction(Body&& body) -> std::invoke_result_t<Body&>
{
    const int level = beginTransaction();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            commitTransaction(level);
        } else {
            auto result = body();
            commitTransaction(level);
            return result;
        }
    } catch (...) {
        rollbackTransaction(level);
        throw;
    }
}

} // namespace tavlimo::clipboard
