#pragma once

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/tasks/Clock.h"
#include "platform/tasks/Task.h"

namespace tasks {

// The life of an object that starts tasks and callbacks which must not outlive it. Declare it as
// the LAST member of its object, so that it goes first, while every other member still exists.
// Main thread only.
//
// Contract, once the owner is destroyed:
// - an await through guard() throws Cancelled when its awaitable completes, so the task unwinds
//   without touching its object; an await that completes while the owner lives is a plain await;
// - a sleep() ends at once, inside ~Owner: its timer is cancelled and the task is resumed there
//   with Cancelled (so a poll loop ends and frees its frame, whatever clock it sleeps on; the
//   clock must outlive the owner);
// - every task given to hold() has its cancellation flag set;
// - a callback made by guarded() does nothing.
// A task ending with Cancelled has ended as asked and is not logged as a failure.
class Owner {
public:
    Owner() = default;
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    ~Owner();

    // Ends now what the destruction would end, as the contract above says; the owner stays, and
    // whatever is guarded by it afterwards ends at once. For objects that are never destroyed,
    // whose work ends in the quit path. Idempotent.
    void end();

    // `co_await owner.guard(x)` is `co_await x`, answering x's result, while the owner lives;
    // throws Cancelled if the owner has gone by the time x completes.
    template <class A> auto guard(A awaitable);

    // Sleeps `duration` on `clock`; the owner's destruction ends the sleep with Cancelled.
    auto sleep(Clock& clock, Duration duration);

    // Keeps a started task and cancels it (Task::cancel()) when the owner goes. Holding a task is
    // not keeping a handle: an error it ends with is logged like a detached task's.
    template <class T> void hold(const Task<T>& task) { hold(task.canceller()); }

    // A callback that runs `fn` only while the owner lives (clock timers, observers, postToMain).
    template <class F> auto guarded(F fn) const {
        return [life = life_, fn = std::move(fn)](auto&&... arguments) mutable {
            if (life->alive)
                fn(std::forward<decltype(arguments)>(arguments)...);
        };
    }

private:
    struct Sleeper {
        Clock* clock;
        std::uint64_t timer;
        std::coroutine_handle<> task;
    };
    struct Life {
        bool alive = true;
        std::uint64_t nextSleep = 1;
        std::map<std::uint64_t, Sleeper> sleeping;
    };

    void hold(std::weak_ptr<detail::StateBase> canceller);

    template <class Inner> struct GuardAwaiter {
        std::shared_ptr<Life> life;
        Inner inner;
        bool await_ready() { return inner.await_ready(); }
        template <class P> auto await_suspend(std::coroutine_handle<P> h) { return inner.await_suspend(h); }
        decltype(auto) await_resume() {
            if (!life->alive)
                throw Cancelled();
            return inner.await_resume();
        }
    };

    template <class A> static decltype(auto) awaiterOf(A&& awaitable) {
        if constexpr (requires { std::forward<A>(awaitable).operator co_await(); })
            return std::forward<A>(awaitable).operator co_await();
        else
            return std::forward<A>(awaitable);
    }

    std::shared_ptr<Life> life_ = std::make_shared<Life>();
    std::vector<std::weak_ptr<detail::StateBase>> held_;
};

template <class A> auto Owner::guard(A awaitable) {
    using Inner = std::decay_t<decltype(awaiterOf(std::move(awaitable)))>;
    return GuardAwaiter<Inner>{life_, awaiterOf(std::move(awaitable))};
}

inline auto Owner::sleep(Clock& clock, Duration duration) {
    struct Awaiter {
        std::shared_ptr<Life> life;
        Clock* clock;
        Duration duration;
        bool await_ready() const noexcept { return !life->alive; }
        void await_suspend(std::coroutine_handle<> h) {
            const auto key = life->nextSleep++;
            auto& sleeper = life->sleeping[key];
            sleeper = {clock, 0, h};
            sleeper.timer = clock->schedule(duration, [life = life, key] {
                auto found = life->sleeping.find(key);
                if (found == life->sleeping.end())
                    return;
                const auto task = found->second.task;
                life->sleeping.erase(found);
                task.resume();
            });
        }
        void await_resume() const {
            if (!life->alive)
                throw Cancelled();
        }
    };
    return Awaiter{life_, &clock, duration};
}

} // namespace tasks
