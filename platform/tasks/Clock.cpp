#include "platform/tasks/Clock.h"

#include <QCoreApplication>
#include <QTimer>

namespace tasks {

namespace {
Clock* replacement = nullptr;
}

Clock& Clock::shared() {
    static SystemClock system;
    return replacement != nullptr ? *replacement : system;
}

void Clock::setShared(Clock* clock) {
    replacement = clock;
}

Instant SystemClock::now() const {
    return std::chrono::steady_clock::now();
}

std::uint64_t SystemClock::schedule(Duration after, std::function<void()> fn) {
    const auto id = next_++;
    auto alive = std::make_shared<bool>(true);
    live_[id] = alive;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(after).count();
    QTimer::singleShot(std::chrono::milliseconds(ms < 0 ? 0 : ms), Qt::PreciseTimer,
                       QCoreApplication::instance(), [this, id, alive, fn = std::move(fn)] {
                           live_.erase(id);
                           if (*alive)
                               fn();
                       });
    return id;
}

void SystemClock::cancel(std::uint64_t id) {
    if (auto it = live_.find(id); it != live_.end()) {
        *it->second = false;
        live_.erase(it);
    }
}

} // namespace tasks
