#pragma once

#include "app/core/utils/clock.h"

#include <QHash>
#include <QString>

namespace tavlimo {

// Transfers whose receive completed in the last five minutes, so that late duplicates of their
// chunks are confirmed instead of refused. Old entries go whenever a completion is recorded and
// when they are looked up.
class RecentCompletions {
public:
    static constexpr qint64 kWindowMs = 300000;

    explicit RecentCompletions(const Clock& clock) : clock_(clock) {}

    void record(const QString& transferId);
    bool contains(const QString& transferId);

private:
    const Clock& clock_;
    QHash<QString, qint64> completedAt_;
};

} // namespace tavlimo
