/*
 * Keeps the process-wide clock and implements it with Qt timers. One-shot and repeating timers
 * take ids from one counter, so cancel can look an id up in both maps without confusing them. A
 * one-shot's map entry and callback share a flag, and clearing it silences the callback.
 */
#include "platform/tasks/Clock.h"

#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "platform/system/NoDestructor.h"

namespace tasks {

namespace {
Clock* replacement = nullptr;
std::vector<std::function<void()>>& replacementHooks() {
    static platform::NoDestructor<std::vector<std::function<void()>>> hooks;
    return *hooks;
}
} // namespace

Clock& Clock::shared() {
    // Never destroyed: whatever waits on it, however long it lives, finds it there.
    static platform::NoDestructor<SystemClock> system;
    return replacement != nullptr ? *replacement : *system;
}

void Clock::setShared(Clock* clock) {
    if (clock == replacement)
        return;
    // Hooks run while the old clock is still in place, so one that calls shared() gets the clock
    // being replaced.
    for (const auto& hook : replacementHooks())
        hook();
    replacement = clock;
}

void Clock::whenReplaced(std::function<void()> fn) {
    // Hooks are never removed, so what `fn` captures must stay usable through every later
    // replacement.
    replacementHooks().push_back(std::move(fn));
}

SystemClock::SystemClock() = default;
// A one-shot timer still waiting when the clock goes (a test's own clock, say) must not reach it.
SystemClock::~SystemClock() {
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
    // Rounds up so that conversion can't shorten a wait: 1.2 ms becomes 2 ms. A negative wait
    // becomes 0 below.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(after).count();
    if (!context_)
        context_ = std::make_unique<QObject>();
    QTimer::singleShot(std::chrono::milliseconds(ms < 0 ? 0 : ms), Qt::PreciseTimer, context_.get(),
                       [this, id, alive, fn = std::move(fn)] {
                           // The flag is tested before `this` is used, because the clock may be
                           // gone.
                           if (!*alive)
                               return;
                           live_.erase(id);
                           fn();
                       });
    return id;
}

std::uint64_t SystemClock::repeat(Duration interval, std::function<void()> fn) {
    const auto id = next_++;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(interval).count();
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    // At least 1 ms: a zero-interval QTimer would fire on every pass of the event loop.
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
    // An id that has already fired or was never issued is in neither map and is ignored.
    if (auto it = live_.find(id); it != live_.end()) {
        *it->second = false;
        live_.erase(it);
    }
}

} // namespace tasks
