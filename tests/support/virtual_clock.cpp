/*
 * Keeps scheduled callbacks in a map ordered by due time and then id, and runs them inside
 * advance(), on the caller's thread. The queue and the Timer handed to the caller share one Entry:
 * stopping clears its flag, and advance() throws the entry away when it gets there.
 */
#include "tests/support/virtual_clock.h"

#include <QCoreApplication>
#include <QEvent>

namespace tavlimo::test {

class VirtualClock::Timer final : public ClockTimer {
public:
    explicit Timer(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Timer() override { stop(); }
    void stop() override { entry_->active = false; }
    bool isActive() const override { return entry_->active; }

private:
    std::shared_ptr<Entry> entry_;
};

VirtualClock::VirtualClock(QDateTime start) : now_(std::move(start)) {}

VirtualClock::~VirtualClock() = default;

std::unique_ptr<ClockTimer> VirtualClock::schedule(Duration delay, std::function<void()> callback, bool repeating)
{
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    entry->interval = delay;
    entry->repeating = repeating;
    queue_.emplace(std::make_pair(now_.toMSecsSinceEpoch() + delay.count(), nextId_++), entry);
    return std::make_unique<Timer>(entry);
}

void VirtualClock::advance(Duration by)
{
    const qint64 target = now_.toMSecsSinceEpoch() + by.count();
    // Work already queued may schedule timers of its own, so it runs before the queue is looked
    // at.
    drainEvents();
    while (!queue_.empty()) {
        auto it = queue_.begin();
        if (it->first.first > target)
            break;
        auto entry = it->second;
        const qint64 due = it->first.first;
        queue_.erase(it);
        if (!entry->active)
            continue;
        // The callback sees its own due time, not the target.
        now_ = QDateTime::fromMSecsSinceEpoch(due, now_.timeSpec() == Qt::UTC ? Qt::UTC : Qt::LocalTime);
        // Queued again before the callback runs, so that the callback can still stop it. The 1 ms
        // minimum ends the loop for a zero interval: advance(5 ms) fires it at 0, 1, 2, 3, 4 and
        // 5, and leaves 6 queued.
        if (entry->repeating)
            queue_.emplace(std::make_pair(due + std::max<qint64>(1, entry->interval.count()), nextId_++), entry);
        else
            entry->active = false;
        auto callback = entry->callback; // the callback may drop the timer that holds it
        callback();
        drainEvents();
    }
    now_ = QDateTime::fromMSecsSinceEpoch(target, now_.timeSpec() == Qt::UTC ? Qt::UTC : Qt::LocalTime);
    drainEvents();
}

int VirtualClock::pendingTimers() const
{
    int n = 0;
    for (const auto& [key, entry] : queue_)
        if (entry->active)
            ++n;
    return n;
}

void drainEvents(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        // processEvents() alone can leave deferred deletions pending, so they are sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace tavlimo::test
