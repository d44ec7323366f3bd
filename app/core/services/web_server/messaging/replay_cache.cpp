/*
 * Remembers accepted keys in a list ordered by acceptance, with a hash index for lookup and a
 * per-owner list of provisional entries. Both indexes hold iterators into the main list, so
 * removing an entry has to update all three. Keys leave by age, by the size limits, or with their
 * owner unless confirmed first.
 */
#include "app/core/services/web_server/messaging/replay_cache.h"

#include <algorithm>

namespace tavlimo {

namespace {
constexpr qint64 kMinuteMs = 60 * 1000;
constexpr qint64 kRetainWholeMinutes = 10;
constexpr std::chrono::seconds kPurgeInterval{300};
} // namespace

ReplayCache::ReplayCache(Clock& clock) : clock_(clock)
{
    purgeTimer_ = clock_.schedule(kPurgeInterval, [this] { purge(); }, true);
}

// purgeTimer_ is declared last and so destroyed first, before the tables its callback walks.
ReplayCache::~ReplayCache() = default;

bool ReplayCache::acceptOnce(const QString& key, const QDateTime& envelopeTime, const void* owner)
{
    if (index_.contains(key))
        return false;
    const qint64 nowMs = clock_.nowMs();
    // An invalid time counts as now. The clamp then lifts past times to now and caps future ones
    // at 11 minutes ahead.
    const qint64 envelopeMs = envelopeTime.isValid() ? envelopeTime.toMSecsSinceEpoch() : nowMs;
    // The intake refuses envelopes stamped further ahead; the bound holds here too.
    const qint64 retainFrom = std::clamp(envelopeMs, nowMs, nowMs + (kMaxAheadMinutes + 1) * kMinuteMs);
    if (index_.size() >= kMaxEntries)
        erase(entries_.begin());
    const auto entry = entries_.insert(entries_.end(), Entry{key, retainFrom, owner});
    index_.insert(key, entry);
    if (owner) {
        auto& charged = provisional_[owner];
        charged.push_back(entry);
        // The 257th provisional key pushes out the owner's oldest.
        if (int(charged.size()) > kProvisionalShare)
            erase(charged.front());
    }
    return true;
}

void ReplayCache::unchargeOwner(Entries::iterator entry)
{
    if (!entry->owner)
        return;
    const auto it = provisional_.find(entry->owner);
    if (it != provisional_.end()) {
        it->remove(entry);
        if (it->empty())
            provisional_.erase(it);
    }
    entry->owner = nullptr;
}

void ReplayCache::erase(Entries::iterator entry)
{
    unchargeOwner(entry);
    // The key lives in the list node, so the index entry goes first.
    index_.remove(entry->key);
    entries_.erase(entry);
}

void ReplayCache::confirm(const QString& key)
{
    if (const auto it = index_.constFind(key); it != index_.constEnd())
        unchargeOwner(*it);
}

void ReplayCache::forgetOwner(const void* owner)
{
    const auto it = provisional_.find(owner);
    if (it == provisional_.end())
        return;
    // Moved out because erasing the map slot would destroy the list being walked.
    const std::list<Entries::iterator> charged = std::move(*it);
    provisional_.erase(it);
    for (const auto entry : charged) {
        index_.remove(entry->key);
        entries_.erase(entry);
    }
}

int ReplayCache::provisionalCount(const void* owner) const
{
    const auto it = provisional_.constFind(owner);
    return it == provisional_.constEnd() ? 0 : int(it->size());
}

void ReplayCache::purge()
{
    const qint64 nowMs = clock_.nowMs();
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        // Whole minutes: 10 min 59 s gives 10 and stays, 11 min goes. Future timestamps break the
        // age order, so the loop checks every entry.
        if ((nowMs - it->retainFromMs) / kMinuteMs > kRetainWholeMinutes)
            erase(it);
        it = next;
    }
}

void ReplayCache::clear()
{
    provisional_.clear();
    index_.clear();
    entries_.clear();
}

void ReplayCache::stop()
{
    purgeTimer_.reset();
}

} // namespace tavlimo
