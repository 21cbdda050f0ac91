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

SystemClock::SystemClock() = default;
// Waits still pending when the clock goes never run, nor touch the clock.
SystemClock::~SystemClock() {
    *alive_ = false;
    for (auto& [id, alive] : live_)
        *alive = false;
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
                       QCoreApplication::instance(), [this, clock = alive_, id, alive, fn = std::move(fn)] {
                           if (!*clock)
                               return;
                           live_.erase(id);
                           if (*alive)
                               fn();
                       });
    return id;
}

std::uint64_t SystemClock::repeat(Duration interval, std::function<void()> fn) {
    const auto id = next_++;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(interval).count();
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::chrono::milliseconds(ms < 1 ? 1 : ms));
    QObject::connect(timer.get(), &QTimer::timeout, QCoreApplication::instance(),
                     [fn = std::move(fn)] { fn(); });
    timer->start();
    repeating_[id] = std::move(timer);
    return id;
}

void SystemClock::cancel(std::uint64_t id) {
    if (auto it = repeating_.find(id); it != repeating_.end()) {
        // A callback may cancel its own timer: the timer goes once the event loop is back.
        it->second->stop();
        it->second.release()->deleteLater();
        repeating_.erase(it);
        return;
    }
    if (auto it = live_.find(id); it != live_.end()) {
        *it->second = false;
        live_.erase(it);
    }
}

} // namespace tasks
