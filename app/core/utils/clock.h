#pragma once

#include <QDateTime>

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace tavlimo {

// A scheduled callback; destroying or stopping it cancels what has not fired yet.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Every time reading, delay and timeout goes through a Clock, so tests run in virtual time.
class Clock {
public:
    using Duration = std::chrono::milliseconds;

    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    virtual qint64 nowMs() const { return now().toMSecsSinceEpoch(); }

    // Runs `callback` once after `delay` (or every `delay` when `repeating`) on the event loop.
    virtual std::unique_ptr<ClockTimer> schedule(Duration delay, std::function<void()> callback,
                                                 bool repeating = false) = 0;

    // Resumes the awaiting coroutine after `delay`.
    QCoro::Task<> sleep(Duration delay);

    // The real clock: QDateTime::currentDateTime and QTimer.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    // Without the local time of now(): every local time looks up the time zone, which on Linux
    // is a stat of /etc/localtime, and the transfer engine reads the time per chunk and message.
    qint64 nowMs() const override;
    std::unique_ptr<ClockTimer> schedule(Duration delay, std::function<void()> callback, bool repeating) override;
};

} // namespace tavlimo
