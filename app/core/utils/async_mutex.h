#pragma once

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace tavlimo {

// Mutual exclusion between coroutines on one event loop. Waiters are served first come,
// first served. The lock is released when the Guard is destroyed.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release();
        bool holds() const { return mutex_ != nullptr; }

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    QCoro::Task<Guard> lock();
    bool isLocked() const { return locked_; }

private:
    friend class Guard;
    struct LockAwaiter;
    void unlock();

    bool locked_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
};

// A lock that the holder may take again: nested calls pass the guard they hold, which makes
// re-entry explicit where a zone-style implicit owner is not available.
class ReentrantAsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), inner_(std::move(other.inner_)),
              outermost_(std::exchange(other.outermost_, false))
        {
        }
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release();
        bool holds() const { return owner_ != nullptr; }

    private:
        friend class ReentrantAsyncMutex;
        ReentrantAsyncMutex* owner_ = nullptr;
        AsyncMutex::Guard inner_;
        bool outermost_ = false;
    };

    // `held` is a guard the caller already holds on this mutex (re-entry) or null.
    QCoro::Task<Guard> lock(const Guard* held = nullptr);
    int depth() const { return depth_; }

private:
    AsyncMutex mutex_;
    int depth_ = 0;
};

} // namespace tavlimo
