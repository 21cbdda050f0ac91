/*
 * Keeps callbacks in a multimap sorted by due time, where equal times run in the order they were
 * queued. Advancing takes the earliest entry, sets the time to its due instant and runs it, until
 * none is due by the target.
 */
#include "tests/support/ManualClock.h"

#include <algorithm>

namespace tasks {

std::uint64_t ManualClock::schedule(Duration after, std::function<void()> fn) {
    const auto id = next_++;
    queue_.emplace(now_ + std::max(after, Duration::zero()), Entry{id, std::move(fn), std::nullopt});
    return id;
}

std::uint64_t ManualClock::repeat(Duration interval, std::function<void()> fn) {
    const auto id = next_++;
    // At least one tick: a zero interval would stay due forever and advance() would never end.
    const Duration every = std::max(interval, Duration(1));
    queue_.emplace(now_ + every, Entry{id, std::move(fn), every});
    return id;
}

void ManualClock::cancel(std::uint64_t id) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->second.id == id) {
            queue_.erase(it);
            return;
        }
    }
}

void ManualClock::advance(Duration by) {
    const Instant target = now_ + by;
    while (!queue_.empty() && queue_.begin()->first <= target) {
        auto node = queue_.extract(queue_.begin());
        now_ = node.key();
        if (const auto every = node.mapped().every) {
            // Back in the queue before it runs, so that the callback may cancel it.
            auto fn = node.mapped().fn;
            // Counted from the due time, not the target: with interval 4, advancing 10 runs it at
            // 4 and 8 and leaves 2 to wait.
            node.key() = now_ + *every;
            queue_.insert(std::move(node));
            fn();
        } else {
            node.mapped().fn();
        }
    }
    now_ = target;
}

std::optional<Duration> ManualClock::nextDue() const {
    if (queue_.empty())
        return std::nullopt;
    return queue_.begin()->first - now_;
}

} // namespace tasks
