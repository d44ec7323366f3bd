/*
 * Lets a log record through only while a token bucket has tokens, and logs one notice when the
 * bucket runs dry and one when it recovers. A thread-local pointer names the budget in scope; each
 * scope saves the one it replaces, so scopes must end in reverse order of their start.
 */
#include "app/core/utils/log_budget.h"

#include "app/core/utils/logger.h"

namespace tavlimo {

namespace {
thread_local LogBudget* currentBudget = nullptr;
} // namespace

LogBudget::LogBudget(Clock& clock, double burst, double perSecond, QString source)
    : bucket_(clock, burst, perSecond)
    , source_(std::move(source))
{
}

bool LogBudget::admit()
{
    const bool admitted = bucket_.take();
    if (admitted && !dry_)
        return true;
    if (!admitted && dry_) {
        ++dropped_;
        ++droppedThisSpell_;
        return false;
    }
    // The notices themselves are not charged to the source.
    LogBudgetScope unbudgeted(nullptr);
    const Logger logger(QStringLiteral("LogBudget"));
    if (!admitted) {
        dry_ = true;
        ++dropped_;
        droppedThisSpell_ = 1;
        logger.warning(QStringLiteral("Log lines caused by %1 are suppressed for now").arg(source_));
        return false;
    }
    // Three refusals and then a token: the notice reports 3, and the record that brought the token
    // follows it.
    dry_ = false;
    logger.info(QStringLiteral("%1 log lines caused by %2 were suppressed").arg(droppedThisSpell_).arg(source_));
    droppedThisSpell_ = 0;
    return true;
}

LogBudgetScope::LogBudgetScope(LogBudget* budget)
    : previous_(currentBudget)
{
    currentBudget = budget;
}

LogBudgetScope::~LogBudgetScope() { currentBudget = previous_; }

LogBudget* LogBudgetScope::current() { return currentBudget; }

} // namespace tavlimo
