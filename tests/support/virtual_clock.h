#pragma once

#include "app/core/utils/clock.h"

#include <map>
#include <memory>

namespace tavlimo::test {

// Time that moves only when the test says so. advance() fires due timers in time order
// (ties in scheduling order), lets the event loop run queued work after each, and resumes
// coroutines sleeping on this clock.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0), Qt::LocalTime));
    ~VirtualClock() override;

    QDateTime now() const override { return now_; }
    std::unique_ptr<ClockTimer> schedule(Duration delay, std::function<void()> callback, bool repeating) override;

    void advance(Duration by);
    void setNow(const QDateTime& time) { now_ = time; }
    int pendingTimers() const;

private:
    struct Entry {
        std::function<void()> callback;
        Duration interval;
        bool repeating = false;
        bool active = true;
    };
    class Timer;
    friend class Timer;

    QDateTime now_;
    quint64 nextId_ = 1;
    // (due ms since epoch, id) -> entry
    std::map<std::pair<qint64, quint64>, std::shared_ptr<Entry>> queue_;
};

// Lets queued events and deferred deletions run, as awaiting code expects between steps.
void drainEvents(int rounds = 3);

} // namespace tavlimo::test
