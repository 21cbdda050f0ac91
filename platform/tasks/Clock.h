#pragma once

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace tasks {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

// The monotonic clock that every timed wait and timer of the application uses, so that tests can
// replace it and step time by hand. Callbacks always run on the main thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Runs `fn` on the main thread once `after` has passed. The returned id cancels it.
    virtual std::uint64_t schedule(Duration after, std::function<void()> fn) = 0;
    // Runs `fn` on the main thread every `interval` until the returned id is cancelled: one
    // timer for its whole life, so a frequent poll costs no more than its wake-ups.
    virtual std::uint64_t repeat(Duration interval, std::function<void()> fn) = 0;
    virtual void cancel(std::uint64_t id) = 0;

    // The clock in use: the system's monotonic clock unless a test has put another in place.
    static Clock& shared();
    // Replaces the shared clock (null restores the system clock). The caller keeps ownership.
    static void setShared(Clock* clock);

    // Awaitable that resumes the task after `duration`: `co_await clock.sleep(2s);`.
    auto sleep(Duration duration) {
        struct Awaiter {
            Clock* clock;
            Duration duration;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) {
                clock->schedule(duration, [h] { h.resume(); });
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this, duration};
    }
};

// Sleeps on the shared clock.
inline auto sleep(Duration duration) {
    return Clock::shared().sleep(duration);
}

// The real monotonic clock, with precise Qt timers on the main thread's event loop.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    Instant now() const override;
    std::uint64_t schedule(Duration after, std::function<void()> fn) override;
    std::uint64_t repeat(Duration interval, std::function<void()> fn) override;
    void cancel(std::uint64_t id) override;

private:
    std::uint64_t next_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::uint64_t, std::shared_ptr<bool>> live_;
    std::map<std::uint64_t, std::unique_ptr<QTimer>> repeating_;
};

// Puts a clock in place for the life of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::setShared(&clock); }
    ~ScopedClock() { Clock::setShared(nullptr); }
};

} // namespace tasks
