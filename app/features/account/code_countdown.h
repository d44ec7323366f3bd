#pragma once

#include <QObject>

#include <memory>

namespace tavlimo {

class Clock;
class ClockTimer;

// The wait before another e-mailed code may be asked for: 60 whole seconds counted down once a
// second on the clock. It ends with its owner: a closed page keeps no timer.
class CodeCountdown : public QObject {
    Q_OBJECT
public:
    static constexpr int startSeconds = 60;

    explicit CodeCountdown(QObject* parent = nullptr);
    ~CodeCountdown() override;

    // Starts again from 60, replacing a countdown under way.
    void start(Clock& clock);
    int remaining() const { return remaining_; }
    bool running() const { return remaining_ > 0; }

signals:
    void changed();

private:
    void tick();

    int remaining_ = 0;
    std::unique_ptr<ClockTimer> timer_;
};

} // namespace tavlimo
