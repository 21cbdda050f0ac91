#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "platform/tasks/Clock.h"

namespace tasks {

// A clock that only moves when told to. advance() runs every callback that falls due, in time
// order, including those scheduled by callbacks while it advances.
class ManualClock final : public Clock {
public:
    Instant now() const override { return now_; }
    std::uint64_t schedule(Duration after, std::function<void()> fn) override;
    std::uint64_t repeat(Duration interval, std::function<void()> fn) override;
    void cancel(std::uint64_t id) override;

    void advance(Duration by);
    // Number of callbacks still waiting.
    std::size_t pending() const { return queue_.size(); }
    // Time until the next callback falls due, or nothing.
    std::optional<Duration> nextDue() const;

private:
    Instant now_{std::chrono::hours(1)};
    std::uint64_t next_ = 1;
    struct Entry {
        std::uint64_t id;
        std::function<void()> fn;
        // Set for a repeating callback: it is put back this much later each time it runs.
        std::optional<Duration> every;
    };
    std::multimap<Instant, Entry> queue_;
};

} // namespace tasks
