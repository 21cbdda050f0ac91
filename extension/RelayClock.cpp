/*
 * Keeps timed actions in one ordered queue and runs them either from an asio timer or by hand,
 * beside two requests to the scheduler for prompt wake-ups. In the real clock, scheduling arms the
 * timer for the earliest action, and firing drains what is due and arms again. The manual clock
 * drains the same queue but moves its own time to each due action.
 */
#include "extension/RelayClock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace netext {

namespace {
// Far-away times are capped so that no timer arithmetic overflows; an action this far out
// (about 30 years) never runs in the life of the process anyway.
constexpr double kFarthest = 1e9;
} // namespace

void askForShortSlices() {
    struct {
        std::uint32_t size, policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime, deadline, period;
    } attributes{sizeof attributes, 0 /* SCHED_OTHER */, 0, 0, 0, 100'000 /* ns, the shortest */, 0, 0};
    syscall(SYS_sched_setattr, 0, &attributes, 0);
}

bool askForRealTimeWakeUps() {
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_RR);
    return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &priority) == 0;
}

// The running number breaks ties: two actions for 5.0 get the keys (5.0, 0) and (5.0, 1), so they
// run in that order.
bool RelayClock::insert(double at, std::function<void()> action) {
    bool earliest = queue_.empty() || at < queue_.begin()->first.first;
    queue_.emplace(std::make_pair(at, nextOrder_++), std::move(action));
    return earliest;
}

double LoopClock::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void LoopClock::scheduleAt(double at, std::function<void()> action) {
    insert(at, std::move(action));
    if (!armedFor_ || queue_.begin()->first.first < *armedFor_)
        arm();
}

void LoopClock::arm() {
    if (queue_.empty()) {
        armedFor_.reset();
        return;
    }
    double at = queue_.begin()->first.first;
    armedFor_ = at;
    // An overdue action gets a wait of zero and still runs from the loop, not inside scheduleAt().
    double wait = std::clamp(at - now(), 0.0, kFarthest);
    timer_.expires_after(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait)));
    timer_.async_wait([this](const std::error_code& error) {
        if (error)
            return; // re-armed: a newer wait replaced this one
        fire();
    });
}

void LoopClock::fire() {
    armedFor_.reset();
    // Read once, so an action scheduled meanwhile for a later time waits for the next firing.
    double time = now();
    while (!queue_.empty() && queue_.begin()->first.first <= time) {
        // Taken out of the queue before it runs, because the action may itself schedule more.
        auto action = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        action();
    }
    // An action that scheduled another may have armed the timer already.
    if (!armedFor_)
        arm();
}

void ManualRelayClock::scheduleAt(double at, std::function<void()> action) {
    insert(at, std::move(action));
}

std::optional<double> ManualRelayClock::nextDue() const {
    if (queue_.empty())
        return std::nullopt;
    // An overdue action counts as due now, which keeps step() from turning the clock back.
    return std::max(queue_.begin()->first.first, now_);
}

bool ManualRelayClock::step() {
    auto due = nextDue();
    if (!due)
        return false;
    now_ = *due;
    while (!queue_.empty() && queue_.begin()->first.first <= now_) {
        auto action = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        action();
    }
    return true;
}

void ManualRelayClock::advanceTo(double time) {
    while (auto due = nextDue()) {
        if (*due > time)
            break;
        step();
    }
    // From 1000 with actions at 1001 and 1005, a target of 1003 runs the first and ends at 1003; a
    // target in the past leaves the time unchanged.
    now_ = std::max(now_, time);
}

} // namespace netext
