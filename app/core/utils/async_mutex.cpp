/*
 * Lets coroutines wait for a lock by parking their handles in a queue. lock suspends only while
 * the mutex is taken; releasing a Guard calls unlock, which resumes the front waiter on the spot,
 * inside the release call. ReentrantAsyncMutex puts a depth count on top and locks its inner mutex
 * for the outermost guard alone.
 */
#include "app/core/utils/async_mutex.h"

namespace tavlimo {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::release()
{
    if (auto* mutex = std::exchange(mutex_, nullptr))
        mutex->unlock();
}

struct AsyncMutex::LockAwaiter {
    AsyncMutex& mutex;
    bool await_ready() const noexcept { return !mutex.locked_; }
    void await_suspend(std::coroutine_handle<> handle) { mutex.waiters_.push_back(handle); }
    void await_resume() noexcept { mutex.locked_ = true; }
};

QCoro::Task<AsyncMutex::Guard> AsyncMutex::lock()
{
    LockAwaiter awaiter{*this}; // named: g++ 12 destroys a braced co_await operand twice
    co_await std::move(awaiter);
    co_return Guard(this);
}

void AsyncMutex::unlock()
{
    locked_ = false;
    if (!waiters_.empty()) {
        // Hand over directly: the next waiter marks the mutex locked as it resumes.
        auto next = waiters_.front();
        waiters_.pop_front();
        next.resume();
    }
}

ReentrantAsyncMutex::Guard& ReentrantAsyncMutex::Guard::operator=(Guard&& other) noexcept
{
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        inner_ = std::move(other.inner_);
        outermost_ = std::exchange(other.outermost_, false);
    }
    return *this;
}

void ReentrantAsyncMutex::Guard::release()
{
    // The depth drops before the inner lock goes, because that release may at once run the next
    // holder, which raises it again.
    if (auto* owner = std::exchange(owner_, nullptr))
        --owner->depth_;
    inner_.release();
    outermost_ = false;
}

QCoro::Task<ReentrantAsyncMutex::Guard> ReentrantAsyncMutex::lock(const Guard* held)
{
    Guard guard;
    // A nested guard only counts depth (1 becomes 2) and has no inner lock, so the outer guard
    // must outlive it.
    if (held && held->owner_ == this && depth_ > 0) {
        guard.owner_ = this;
        ++depth_;
        co_return guard;
    }
    guard.inner_ = co_await mutex_.lock();
    guard.owner_ = this;
    guard.outermost_ = true;
    ++depth_;
    co_return guard;
}

} // namespace tavlimo
