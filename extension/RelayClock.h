#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace netext {

// Asks the scheduler for the shortest time slice for this thread and the threads it starts
// later. A relay sleeps until a piece is due and then has microseconds of work; on a busy machine
// the scheduler lets a woken task wait out the running ones' slices, and every such wait is delay
// that the link did not ask for. A short slice lets it run as soon as it wakes. Allowed to any
// process on Linux 6.12 and later; ignored before.
void askForShortSlices();

// Asks that the calling thread run before ordinary work whenever it wakes: real-time round-robin
// scheduling at the lowest priority, which a process may take when it runs as root or has a
// real-time allowance. A link's delay is timed by user-space timers that, on a busy machine,
// would otherwise wait milliseconds for a CPU after they fire, where a kernel shaper's would not.
// Children do not inherit it; threads started later by this one do. Answers false, and changes
// nothing, when it is not allowed.
bool askForRealTimeWakeUps();

// The extension's clock: seconds on the uptime (monotonic) clock and timers that run their action
// on the relay loop. Actions due at the same time run in the order they were scheduled, which the
// shapers rely on to hand pieces over in order. Tests put a ManualRelayClock in its place.
class RelayClock {
public:
    virtual ~RelayClock() = default;
    virtual double now() const = 0;
    // Runs `action` once the clock reaches `at`; never inside this call.
    virtual void scheduleAt(double at, std::function<void()> action) = 0;
    void scheduleAfter(double seconds, std::function<void()> action) {
        scheduleAt(now() + seconds, std::move(action));
    }

protected:
    // Due actions in (time, order of scheduling) order.
    std::multimap<std::pair<double, std::uint64_t>, std::function<void()>> queue_;
    std::uint64_t nextOrder_ = 0;
    bool insert(double at, std::function<void()> action);
};

// The real clock: one asio timer on the relay loop, re-armed for the earliest due action.
class LoopClock final : public RelayClock {
public:
    explicit LoopClock(asio::io_context& loop)
        : timer_(loop) {}
    double now() const override;
    void scheduleAt(double at, std::function<void()> action) override;

private:
    void arm();
    void fire();
    asio::steady_timer timer_;
    std::optional<double> armedFor_;
};

// A clock that moves only when told. advanceTo() runs every action that falls due, in order,
// including actions scheduled by those actions, and leaves the clock at the target time.
class ManualRelayClock final : public RelayClock {
public:
    explicit ManualRelayClock(double start = 1000.0)
        : now_(start) {}
    double now() const override { return now_; }
    void scheduleAt(double at, std::function<void()> action) override;
    void advanceTo(double time);
    void advance(double seconds) { advanceTo(now_ + seconds); }
    // Runs only the earliest due action(s) at one instant; answers false when nothing is waiting.
    bool step();
    std::optional<double> nextDue() const;

private:
    double now_;
};

} // namespace netext
