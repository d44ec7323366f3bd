#pragma once
#include "app/core/utils/clock.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <list>
#include <memory>

namespace tavlimo {

// The replay keys of accepted envelopes, one table for all connections.
//
// An envelope is accepted while it is less than six whole minutes old by its own timestamp, and
// one stamped in the future (by at most kMaxAheadMinutes) is accepted until that moment has
// passed by as much. A key is therefore kept for more than ten whole minutes counted from the
// later of its first acceptance and the envelope's timestamp, so no envelope can be replayed
// while it could still pass the age check.
//
// The table is bounded: at most kMaxEntries keys, the oldest dropped first. A key stays
// provisional, charged to the connection that brought it, until its envelope is dispatched for
// an authorised connection; one connection holds at most kProvisionalShare provisional keys
// (its oldest go first), and they go when the connection does. A peer that never gets
// admitted thus holds a few kilobytes here, not the table.
class ReplayCache {
public:
    static constexpr int kMaxEntries = 65536;
    static constexpr int kProvisionalShare = 256;
    static constexpr qint64 kMaxAheadMinutes = 10;

    explicit ReplayCache(Clock& clock);
    ~ReplayCache();

    // False when the key was already accepted; otherwise stores it, provisional for `owner`
    // when one is given, and returns true.
    bool acceptOnce(const QString& key, const QDateTime& envelopeTime, const void* owner = nullptr);
    // The key's envelope was dispatched: it is no longer charged to its connection.
    void confirm(const QString& key);
    // The connection ended: its provisional keys go.
    void forgetOwner(const void* owner);
    bool contains(const QString& key) const { return index_.contains(key); }
    int size() const { return int(index_.size()); }
    int provisionalCount(const void* owner) const;
    // Removes every key whose retention has run out; the periodic timer calls it.
    void purge();
    void clear();
    void stop();

private:
    struct Entry {
        QString key;
        // The later of its first acceptance and its envelope's time, ms since the epoch.
        qint64 retainFromMs = 0;
        const void* owner = nullptr;
    };
    using Entries = std::list<Entry>;

    void erase(Entries::iterator entry);
    void unchargeOwner(Entries::iterator entry);

    Clock& clock_;
    Entries entries_; // in acceptance order
    QHash<QString, Entries::iterator> index_;
    // Per connection, its provisional entries in acceptance order.
    QHash<const void*, std::list<Entries::iterator>> provisional_;
    std::unique_ptr<ClockTimer> purgeTimer_;
};

} // namespace tavlimo
