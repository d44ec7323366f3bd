#pragma once

#include "app/core/utils/token_bucket.h"

#include <QString>

namespace tavlimo {

// How many log records one untrusted source (a peer connection) may cause. While a budget is in
// scope on this thread every record spends from it; records beyond it are dropped, with one
// notice when a dry spell begins and a count when it ends. The log then grows with what we
// allow a peer, not with what the peer sends.
class LogBudget {
public:
    LogBudget(Clock& clock, double burst, double perSecond, QString source);

    // True when a record may go out.
    bool admit();
    qint64 dropped() const { return dropped_; }

private:
    TokenBucket bucket_;
    QString source_;
    bool dry_ = false;
    qint64 dropped_ = 0;
    qint64 droppedThisSpell_ = 0;
};

// Puts a budget in scope for the records logged on this thread until the scope ends.
class LogBudgetScope {
public:
    explicit LogBudgetScope(LogBudget* budget);
    ~LogBudgetScope();
    LogBudgetScope(const LogBudgetScope&) = delete;
    LogBudgetScope& operator=(const LogBudgetScope&) = delete;

    static LogBudget* current();

private:
    LogBudget* previous_;
};

} // namespace tavlimo
