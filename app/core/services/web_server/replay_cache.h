#pragma once
#include "app/core/utils/clock.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <memory>

namespace tavlimo {

// The replay keys of accepted envelopes, one table for all connections.
//
// An envelope is accepted while it is less than six whole minutes old by its own timestamp, and
// one stamped in the future is accepted until that moment has passed by as much. A key is
// therefore kept for more than ten whole minutes counted from the later of its first acceptance
// and the envelope's timestamp, so no envelope can be replayed while it could still pass the
// age check.
class ReplayCache {
public:
    explicit ReplayCache(Clock& clock);
    ~ReplayCache();

    // False when the key was already accepted; otherwise stores it and returns true.
    bool acceptOnce(const QString& key, const QDateTime& envelopeTime);
    bool contains(const QString& key) const { return retainFromMs_.contains(key); }
    int size() const { return static_cast<int>(retainFromMs_.size()); }
    // Removes every key whose retention has run out; the periodic timer calls it.
    void purge();
    void clear() { retainFromMs_.clear(); }
    void stop();

private:
    Clock& clock_;
    // Per key: the later of its first acceptance and its envelope's time, ms since the epoch.
    QHash<QString, qint64> retainFromMs_;
    std::unique_ptr<ClockTimer> purgeTimer_;
};

} // namespace tavlimo
