/*
 * Supplies the real clock and the coroutine sleep that works on any Clock. sleep suspends in a
 * SleepAwaiter, whose scheduled callback resumes the coroutine. SystemClock schedules through a
 * QtClockTimer, which owns a QTimer and so needs an event loop in its thread.
 */
#include "app/core/utils/clock.h"

#include <QPointer>
#include <QTimer>

namespace tavlimo {

namespace {

class QtClockTimer final : public ClockTimer {
public:
    QtClockTimer(Clock::Duration delay, std::function<void()> callback, bool repeating)
        : timer_(new QTimer)
    {
        timer_->setSingleShot(!repeating);
        timer_->setTimerType(Qt::PreciseTimer);
        // The timer is also the context object, so the callback's connection ends with it.
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(callback));
        timer_->start(delay);
    }
    ~QtClockTimer() override
    {
        // The owner may drop the timer from inside its own callback; let Qt delete it later.
        if (timer_) {
            // Deletion waits for the event loop, so stopping first keeps the timer from firing in
            // between.
            timer_->stop();
            timer_->deleteLater();
        }
    }
    void stop() override
    {
        if (timer_)
            timer_->stop();
    }
    bool isActive() const override { return timer_ && timer_->isActive(); }

private:
    QPointer<QTimer> timer_;
};

struct SleepAwaiter {
    Clock& clock;
    Clock::Duration delay;
    std::unique_ptr<ClockTimer> timer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The awaiter keeps the timer in the suspended coroutine's frame; resuming may finish that
        // frame and so destroy the timer inside its own callback.
        timer = clock.schedule(delay, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> Clock::sleep(Duration delay)
{
    // A named awaiter: g++ 12 destroys a braced temporary operand of co_await twice.
    SleepAwaiter awaiter{*this, delay, nullptr};
    co_await std::move(awaiter);
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

std::unique_ptr<ClockTimer> SystemClock::schedule(Duration delay, std::function<void()> callback, bool repeating)
{
    return std::make_unique<QtClockTimer>(delay, std::move(callback), repeating);
}

} // namespace tavlimo
