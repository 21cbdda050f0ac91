#include "tests/support/ManualClock.h"

#include <algorithm>

namespace tasks {

std::uint64_t ManualClock::schedule(Duration after, std::function<void()> fn) {
    const auto id = next_++;
    queue_.emplace(now_ + std::max(after, Duration::zero()), std::make_pair(id, std::move(fn)));
    return id;
}

void ManualClock::cancel(std::uint64_t id) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->second.first == id) {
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
        node.mapped().second();
    }
    now_ = target;
}

std::optional<Duration> ManualClock::nextDue() const {
    if (queue_.empty())
        return std::nullopt;
    return queue_.begin()->first - now_;
}

} // namespace tasks
